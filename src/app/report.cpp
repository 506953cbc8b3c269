/*
 * Prints the energy report and the parameter summary through messagef, reads step counts from
 * text, and records the run's exit status in a file named "status".
 */
#include "app/report.h"

#include <string>

#include "io/output.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include "protmin/core/message.h"

namespace protmin {

int parseStepCount(const char* text) {
    errno = 0;
    // No end pointer is asked for, so trailing text is ignored: "12abc" gives 12 and "abc" gives
    // 0.
    const long value = std::strtol(text, nullptr, 10);
    // strtol saturates at LONG_MAX or LONG_MIN, and these clamps narrow that to int, so
    // "99999999999" gives INT_MAX.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void printEnergy(const pdb& s) {
    // The total comes from the structure itself; the lines below print the eight terms, two to a
    // line.
    const double total = s.totalEnergy();
    messagef(" %-6s : %10.3E\n", "TOTAL", total);
    messagef("\n %-6s : %10.3E  %-10s : %10.3E", "Bond", s.bondEnergy, "Angle", s.angleEnergy);
    messagef("\n %-6s : %10.3E  %-10s : %10.3E", "Dihedral", s.dihedralEnergy, "Improper", s.improperEnergy);
    messagef("\n %-6s : %10.3E  %-10s : %10.3E", "vdW", s.vdwEnergy, "vdW 1_4", s.vdw14Energy);
    messagef("\n %-6s : %10.3E  %-10s : %10.3E\n", "Electrostatic", s.elecEnergy, "Electrostatic1_4",
                s.elec14Energy);
}

void printInitialHeading() { messagef("\n INITIAL ENERGY (kcal/mol): \n------------------\n"); }

void printFinalHeading() { messagef("\n FINAL ENERGY (kcal/mol): \n----------------\n"); }

void printSummary(const RunSettings& settings, double dielectric) {
    messagef("\n Minimization Parameters submitted :");
    messagef("\n-------------------------------------");
    messagef("\n %-25s : %-s\n", "File Name", settings.inputName.c_str());
    messagef(" %-25s : %5i %s\n", "Steepest Descent", settings.firstSteps, "Steps");
    messagef(" %-25s : %5i %s\n", "Conjugate Gradient", settings.firstSteps, "Steps");
    messagef(" %-25s : %5i %s\n", "Steepest Descent", settings.secondSteps, "Steps");
    messagef(" %-25s : %5i %s\n", "Conjugate Gradient", settings.secondSteps, "Steps");
    messagef(" %-25s : %9.3f\n", "Dielectric Constant", dielectric);
}

bool writeStatus(int value) {
    std::string error;
    // The reason left in error is dropped; the caller learns only whether the write succeeded.
    return writeFileAtomically("status", std::to_string(value), error);
}

}  // namespace protmin
