/*
 * Checks the two angle constants and the two angle functions. torsion_angle returns an angle in
 * [0, 2π) and sets its flag when the signed dihedral is negative. itorsion_angle returns an
 * unsigned angle and clears the flag. Hand-made cases pin the plain and degenerate inputs, and
 * 2000 random point sets compare both functions with an atan2 formula.
 */
#include "protmin/core/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace protmin;

namespace {

TEST(Geometry, DegreeFactorIsThatOfTheTruncatedPi) {
    // The constants are compared with exact equality, so changing any digit of them fails here.
    EXPECT_EQ(DEG_TO_RAD, 0.01745329251994278);
    EXPECT_EQ(TWO_PI, 6.2831853071794);
}

TEST(Geometry, TorsionAngleOfHandMadePoints) {
    const double halfPi = std::acos(0.0);
    struct Case {
        const char* name;
        point_3d p1, p2, p3, p4;
        double angle;
        bool reflected;
    } const cases[] = {
        {"right angle", {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}, halfPi, false},
        {"right angle, other sense", {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, -1}, TWO_PI - halfPi, true},
        {"planar trans", {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, -1, 0}, PI, false},
        {"planar cis", {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, 0.0, false},
        {"p1 p2 p3 collinear", {-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, halfPi, false},
        {"p2 p3 p4 collinear", {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, halfPi, false},
        {"coincident axis atoms", {0, 1, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 1}, halfPi, false},
    };
    // Degenerate inputs, with three points on a line or two axis atoms at one place, are expected
    // to give π/2 with the flag clear, not NaN.
    for (const Case& c : cases) {
        // The flag starts as the opposite of the expected value, so a torsion_angle that never
        // writes it fails the check below.
        bool reflected = !c.reflected;
        const double angle = torsion_angle(c.p1, c.p2, c.p3, c.p4, reflected);
        EXPECT_NEAR(angle, c.angle, 1e-15) << c.name;
        EXPECT_EQ(reflected, c.reflected) << c.name;
    }
}

TEST(Geometry, PlanarTorsionsGiveTheExactEndPoints) {
    // Rounding pushes the cosine to +-1 here: the result must be the constants
    // themselves, never NaN.
    bool reflected = true;
    EXPECT_EQ(torsion_angle({0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, -1, 0}, reflected), PI);
    EXPECT_EQ(torsion_angle({0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, reflected), 0.0);
}

TEST(Geometry, ImproperAngleOfHandMadePoints) {
    const double halfPi = std::acos(0.0);
    struct Case {
        const char* name;
        point_3d p1, p2, p3, p4;
        double angle;
    } const cases[] = {
        {"perpendicular planes", {0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, halfPi},
        {"coplanar, same side", {0, 1, 0}, {0, 2, 0}, {0, 0, 0}, {1, 0, 0}, 0.0},
        {"coplanar, opposite sides", {0, 1, 0}, {0, -2, 0}, {0, 0, 0}, {1, 0, 0}, PI},
        {"p1 on the axis", {2, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, halfPi},
    };
    for (const Case& c : cases) {
        bool reflected = true;
        EXPECT_NEAR(itorsion_angle(c.p1, c.p2, c.p3, c.p4, reflected), c.angle, 1e-15) << c.name;
        // The flag started true, so this shows that itorsion_angle clears it in every case.
        EXPECT_FALSE(reflected) << c.name;
    }
}

TEST(Geometry, AgreesWithAtan2OnRandomPoints) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> coord(-3.0, 3.0);
    auto randomPoint = [&] { return point_3d{coord(rng), coord(rng), coord(rng)}; };
    for (int i = 0; i < 2000; ++i) {
        const point_3d p1 = randomPoint(), p2 = randomPoint(), p3 = randomPoint(), p4 = randomPoint();
        const point_3d b1 = p2 - p1, b2 = p3 - p2, b3 = p4 - p3;
        const double signedAngle =
            std::atan2(length(b2) * dot(b1, cross(b2, b3)), dot(cross(b1, b2), cross(b2, b3)));
        // Folds the signed angle into [0, 2π). For example, −π/2 becomes 3π/2, as in the "other
        // sense" case above.
        const double expected = signedAngle < 0 ? signedAngle + 2 * M_PI : signedAngle;

        bool reflected = false;
        const double angle = torsion_angle(p1, p2, p3, p4, reflected);
        ASSERT_NEAR(angle, expected, 1e-9) << "point set " << i;
        // The flag must be set exactly when atan2 gave a negative angle.
        ASSERT_EQ(reflected, signedAngle < 0) << "point set " << i;

        // The improper angle is the magnitude of the torsion p1-p3-p4-p2.
        const double around = torsion_angle(p1, p3, p4, p2, reflected);
        const double improper = itorsion_angle(p1, p2, p3, p4, reflected);
        // Folds the torsion into [0, π]. A torsion of 5 rad expects an improper angle of 2π − 5 ≈
        // 1.28.
        ASSERT_NEAR(improper, std::min(around, TWO_PI - around), 1e-9) << "point set " << i;
        ASSERT_FALSE(reflected);
    }
}

}  // namespace
