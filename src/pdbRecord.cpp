#include "pdbRecord.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Column c (1-based) of the line; positions past the end of a short line read as
// blank, so a line trimmed of trailing blanks is judged by what it holds.
char column(std::string_view line, std::size_t c) { return c <= line.size() ? line[c - 1] : ' '; }

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigitOrBlank(char c) { return std::isdigit(static_cast<unsigned char>(c)) || isBlank(c); }
bool isAlnumOrBlank(char c) { return std::isalnum(static_cast<unsigned char>(c)) || isBlank(c); }
bool isAlphaOrBlank(char c) { return std::isalpha(static_cast<unsigned char>(c)) || isBlank(c); }
bool isCoordinateChar(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || isBlank(c);
}

struct ColumnCheck {
    std::size_t from, to;
    bool (*accepts)(char);
    const char* message;
};

constexpr ColumnCheck columnChecks[] = {
    {7, 11, isDigitOrBlank, "ATOM format invalid ! [column 7-11]"},
    {12, 12, isBlank, "ATOM format invalid ! [column 12 should be blank]"},
    {13, 16, isAlnumOrBlank, "ATOM format invalid ! [column 13-16]"},
    {17, 17, isAlphaOrBlank, "ATOM format invalid ! [column 17]"},
    {18, 20, isAlphaOrBlank, "ATOM format invalid ! [column 18-20]"},
    {21, 21, isBlank, "ATOM format invalid ! [column 21 should be blank]"},
    // column 22 (chain identifier) accepts anything
    {23, 26, isDigitOrBlank, "ATOM format invalid ! [column 23-26]"},
    {27, 27, isAlphaOrBlank, "ATOM format invalid ! [column 27]"},
    {28, 30, isBlank, "ATOM format invalid ! [column 28,29,30 must be whitespaces]"},
    {31, 38, isCoordinateChar, "ATOM format invalid ! [column 31-38]"},
    {39, 46, isCoordinateChar, "ATOM format invalid ! [column 39-46]"},
    {47, 54, isCoordinateChar, "ATOM format invalid ! [column 47-54]"},
};

std::string firstWord(std::string_view line) {
    std::size_t b = 0;
    while (b < line.size() && isBlank(line[b])) ++b;
    std::size_t e = b;
    while (e < line.size() && !isBlank(line[e])) ++e;
    return std::string(line.substr(b, e - b));
}

}  // namespace

bool pdbRecord::isValidAtomFormat(const char* line) {
    const std::string_view text(line);
    for (const ColumnCheck& check : columnChecks) {
        for (std::size_t c = check.from; c <= check.to; ++c) {
            if (!check.accepts(column(text, c))) {
                std::printf("%s\n", check.message);
                return false;
            }
        }
    }
    return true;
}

bool pdbRecord::read(const char* line) {
    recordName = firstWord(line);
    if (!isValidAtomFormat(line)) return false;
    if (recordName != "ATOM") return false;

    // Every width is bounded and each buffer holds its width plus the terminator,
    // so no field of any length can overrun.
    char rec[7] = {}, name[5] = {}, res[4] = {};
    unsigned serialField = 0, resSeqField = 0;
    char alt = ' ', chain = ' ', insertion = ' ';
    double cx = 0.0, cy = 0.0, cz = 0.0;
    const int converted = std::sscanf(line, "%6s%5u%*c%4s%c%3s%*c%c%4u%c%*3c%8lf%8lf%8lf", rec,
                                      &serialField, name, &alt, res, &chain, &resSeqField,
                                      &insertion, &cx, &cy, &cz);
    if (converted != 11) {
        // Passed the column checks but a field is empty (a blank serial, say): such a
        // record would address the wrong atom or sit at a made-up position.
        std::printf("ATOM format invalid ! [incomplete record]\n");
        return false;
    }
    // The conversions may run past column 54 when a field is blank, and there
    // "nan", "inf" or "1e999" would pass: no stage can work with such a position.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(cz)) {
        std::printf("ATOM format invalid ! [coordinate not finite]\n");
        return false;
    }
    recordName = rec;
    serial = serialField;
    atomName = name;
    altLoc = alt;
    resName = res;
    chainID = chain;
    resSeq = resSeqField;
    iCode = insertion;
    x = cx;
    y = cy;
    z = cz;
    const std::string normalised = getAtomName();
    mainChain = normalised == "CA" || normalised == "N" || normalised == "O" || normalised == "C" ||
                normalised == "CB";
    return true;
}

std::string pdbRecord::normalise(const std::string& name) {
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) return name;
    return name.substr(1) + name[0];
}

std::string pdbRecord::getAtomName() const { return libraryName.empty() ? normalise(atomName) : libraryName; }

std::string pdbRecord::line() const {
    const char* format = normalise(atomName).size() == 4
                             ? "%-6s%5u %-4s%c%3s %c%4u%c   %8.3f%8.3f%8.3f\n"
                             : "%-6s%5u  %-3s%c%3s %c%4u%c   %8.3f%8.3f%8.3f\n";
    const auto render = [&](char* out, std::size_t size) {
        return std::snprintf(out, size, format, recordName.c_str(), serial, atomName.c_str(), altLoc,
                             resName.c_str(), chainID, resSeq, iCode, x, y, z);
    };
    std::string text(static_cast<std::size_t>(std::max(render(nullptr, 0), 0)), '\0');
    render(text.data(), text.size() + 1);
    return text;
}

void pdbRecord::write(std::span<char> buffer) const {
    if (buffer.empty()) return;
    const std::string text = line();
    const std::size_t n = std::min(text.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), text.data(), n);
    buffer[n] = '\0';
}

void pdbRecord::print() const {
    std::printf("%-6s%5d %-4s %3s  %4d    %8.3f%8.3f%8.3f\n", recordName.c_str(), static_cast<int>(serial),
                atomName.c_str(), resName.c_str(), static_cast<int>(resSeq), x, y, z);
    std::printf("%d\n", mainChain ? 1 : 0);
}
