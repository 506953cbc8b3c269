// The console report of a run and the "status" completion file.
#pragma once

#include <string>

#include "protmin/io/pdb.h"

namespace protmin {

inline constexpr double DIELECTRIC = 1.0;

struct RunSettings {
    std::string inputName;
    std::string firstMethod, secondMethod;  // "SD", "CG", anything else: no phase
    int firstSteps = 0, secondSteps = 0;
};

// Step counts as strtol reads them in base 10: leading blanks and a sign, then the
// longest run of digits; no number gives 0; values beyond 32 bits are clamped.
int parseStepCount(const char* text);

void printEnergy(const pdb& structure);
void printInitialHeading();
void printFinalHeading();
void printSummary(const RunSettings& settings, double dielectric);

// Creates or truncates "status" in the working directory with the value ("%d", no
// line end). False when the file cannot be written.
bool writeStatus(int value);

}  // namespace protmin
