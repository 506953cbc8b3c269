// point_3d and the torsion angles of four points.
#pragma once

#include <cmath>

#include "protmin/core/constants.h"

namespace protmin {

// Conversions written as a product then a division, which is how the minimiser's
// tables and the torsion interfaces round them (not the same bits as * DEG_TO_RAD).
inline constexpr double toRadians(double degrees) { return degrees * PI / 180.0; }
inline constexpr double toDegrees(double radians) { return radians * 180.0 / PI; }

struct point_3d {
    double x = 0.0, y = 0.0, z = 0.0;
};

inline point_3d operator-(const point_3d& a, const point_3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline point_3d operator+(const point_3d& a, const point_3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline point_3d operator*(const point_3d& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(const point_3d& a, const point_3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline point_3d cross(const point_3d& a, const point_3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const point_3d& a) { return std::sqrt(dot(a, a)); }

// Floor on the product of two plane normals' lengths below which a torsion has
// no defined angle or direction (three of its atoms in a line).
inline constexpr double TORSION_NORMAL_FLOOR = 1e-08;

// Angle between two plane normals, radians in [0, pi], with the guards every torsion
// of the system shares (1e-08 floor on the product of lengths, |cos| >= 1 clamped).
double angleBetweenNormals(const point_3d& u, const point_3d& v);

// Proper torsion p1-p2-p3-p4 about p2-p3, radians in [0, 2 pi]; reflected is set
// when the signed angle is negative.
double torsion_angle(const point_3d& p1, const point_3d& p2, const point_3d& p3,
                     const point_3d& p4, bool& reflected);
// Unsigned angle between the planes (p1, p3, p4) and (p2, p3, p4), radians in
// [0, pi]; reflected is always false.
double itorsion_angle(const point_3d& p1, const point_3d& p2, const point_3d& p3,
                      const point_3d& p4, bool& reflected);

}  // namespace protmin
