#include "AminoRad.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// A whole finite token as a real; false unless every character belongs to the
// number and the number is finite ("nan", "inf" and 1e999 are no charge or radius).
bool parseReal(const std::string& token, double& value) {
    const char* begin = token.c_str();
    char* end = nullptr;
    const double parsed = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

// The position only orders atoms (improper terms), so an unreadable one does not
// keep the line from matching.
unsigned parsePosition(const std::string& token) {
    const char* begin = token.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(begin, &end, 10);
    if (end == begin || *end != '\0' || token[0] == '-' || errno == ERANGE || parsed > UINT_MAX) return 0;
    return static_cast<unsigned>(parsed);
}

}  // namespace

// Lines of any length are read whole. A line with fewer than eleven fields, or whose
// charge, radius or well depth is not a finite number, never matches. Before the first
// successful lookup the record holds its initial values (no type, all numbers 0).
bool AminoRad::setParameter(int resSeq, int lastResSeq, const char* atomName, const char* resName) {
    const std::string atom = atomName != nullptr ? atomName : "";
    const std::string res = resName != nullptr ? resName : "";
    const char* prefix = resSeq == 1 ? "N" : (resSeq == lastResSeq ? "C" : "");
    const std::string path = libraryDir + "/" + prefix + res + ".rad";

    std::ifstream in(path);
    if (!in) {
        std::printf("Cannot open %s\n", path.c_str());
        std::fflush(stdout);
        return false;
    }

    std::string line;
    std::vector<std::string> fields;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        fields.clear();
        for (std::string word; fields.size() < 11 && words >> word;) fields.push_back(word);
        if (fields.size() < 11 || fields[0] != res || fields[1] != atom) continue;
        double lineCharge = 0.0;
        double lineRadius = 0.0;
        double lineEpsilon = 0.0;
        if (!parseReal(fields[8], lineCharge) || !parseReal(fields[9], lineRadius) ||
            !parseReal(fields[10], lineEpsilon)) {
            continue;
        }
        atomType = fields[2];
        position = parsePosition(fields[3]);
        charge = lineCharge;
        radius = lineRadius;
        epsilon = lineEpsilon;
        break;
    }
    return true;
}
