/*
 * Checks the report's printed text and its reading of step counts against exact expected strings,
 * capturing standard output around each print call. parseStepCount is held to strtol-like
 * behaviour with clamping to the int range. printEnergy sums eight of the structure's terms into
 * TOTAL and prints them in a fixed layout. The headings and printSummary are compared byte for
 * byte, summary included.
 */
#include "app/report.h"

#include <gtest/gtest.h>

#include "testutil.h"

using namespace protmin;

namespace {

TEST(Report, StepCountsReadLikeStrtol) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {{"100", 100}, {"12abc", 12}, {"abc", 0}, {"  -7", -7}, {"+3", 3},
                          {"", 0}, {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    // Reading stops at the first non-digit ("12abc" gives 12). No digits gives 0, and leading
    // spaces and a sign are allowed. Eleven-digit values clamp to 2147483647 and -2147483648.
    for (const Case& c : cases) EXPECT_EQ(parseStepCount(c.text), c.value) << c.text;
}

TEST(Report, EnergyBlockLayout) {
    pdb s;
    s.bondEnergy = 1.5;
    s.angleEnergy = -1234.5678;
    s.dihedralEnergy = 0.0;
    s.improperEnergy = 2.0;
    s.vdwEnergy = -3.25;
    s.vdw14Energy = 10.0;
    s.elecEnergy = -1000.0;
    s.elec14Energy = 100.0;
    s.hydrophobicEnergy = -55.0;  // never printed nor summed
    // A worked total: 1.5 - 1234.5678 + 0 + 2 - 3.25 + 10 - 1000 + 100 = -2124.3178, which prints
    // as -2.124E+03. The -55 hydrophobic value is left out of that sum.
    const std::string out = testutil::captureStdout([&] { printEnergy(s); });
    EXPECT_EQ(out,
              " TOTAL  : -2.124E+03\n"
              "\n Bond   :  1.500E+00  Angle      : -1.235E+03"
              "\n Dihedral :  0.000E+00  Improper   :  2.000E+00"
              "\n vdW    : -3.250E+00  vdW 1_4    :  1.000E+01"
              "\n Electrostatic : -1.000E+03  Electrostatic1_4 :  1.000E+02\n");
}

TEST(Report, HeadingsAndSummary) {
    RunSettings settings{"1abc.pdb", "SD", "CG", 100, 200};
    const std::string out = testutil::captureStdout([&] {
        printInitialHeading();
        printFinalHeading();
        // The summary lists both methods at the first count (100) and then both again at the
        // second (200). The dielectric value 1.0 is printed with three decimals.
        printSummary(settings, 1.0);
    });
    EXPECT_EQ(out,
              "\n INITIAL ENERGY (kcal/mol): \n------------------\n"
              "\n FINAL ENERGY (kcal/mol): \n----------------\n"
              "\n Minimization Parameters submitted :"
              "\n-------------------------------------"
              "\n File Name                 : 1abc.pdb\n"
              " Steepest Descent          :   100 Steps\n"
              " Conjugate Gradient        :   100 Steps\n"
              " Steepest Descent          :   200 Steps\n"
              " Conjugate Gradient        :   200 Steps\n"
              " Dielectric Constant       :     1.000\n");
}

}  // namespace
