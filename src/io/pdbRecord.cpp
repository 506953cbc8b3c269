/*
 * Parses and renders single fixed-column ATOM records. A line first passes the columnChecks table
 * through failedColumn. Then read or readColumns test the record name, and read also parses the
 * serial and residue number. Both hand over to readFields, which stores names, codes and
 * coordinates only after every check has passed. getAtomName and line go through normalise, and
 * write copies the text from line into a caller's buffer.
 */
#include "protmin/io/pdbRecord.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include "protmin/core/message.h"

namespace protmin {

namespace {

// Column c (1-based) of the line; positions past the end of a short line read as
// blank, so a line trimmed of trailing blanks is judged by what it holds.
char column(std::string_view line, std::size_t c) { return c <= line.size() ? line[c - 1] : ' '; }

// isspace also counts tab, carriage return, vertical tab and form feed as blank. The unsigned char
// cast keeps bytes above 127 from reaching the classifier as negative values.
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
    bool numbering;  // the serial or the residue number
};

// failedColumn stops at the first failing entry in this order, so a line bad at both column 13 and
// column 31 gets the column 13-16 message.
constexpr ColumnCheck columnChecks[] = {
    {7, 11, isDigitOrBlank, "ATOM format invalid ! [column 7-11]", true},
    {12, 12, isBlank, "ATOM format invalid ! [column 12 should be blank]", false},
    {13, 16, isAlnumOrBlank, "ATOM format invalid ! [column 13-16]", false},
    {17, 17, isAlphaOrBlank, "ATOM format invalid ! [column 17]", false},
    {18, 20, isAlphaOrBlank, "ATOM format invalid ! [column 18-20]", false},
    {21, 21, isBlank, "ATOM format invalid ! [column 21 should be blank]", false},
    // column 22 (chain identifier) accepts anything
    {23, 26, isDigitOrBlank, "ATOM format invalid ! [column 23-26]", true},
    {27, 27, isAlphaOrBlank, "ATOM format invalid ! [column 27]", false},
    {28, 30, isBlank, "ATOM format invalid ! [column 28,29,30 must be whitespaces]", false},
    {31, 38, isCoordinateChar, "ATOM format invalid ! [column 31-38]", false},
    {39, 46, isCoordinateChar, "ATOM format invalid ! [column 39-46]", false},
    {47, 54, isCoordinateChar, "ATOM format invalid ! [column 47-54]", false},
};

// The first failing column check, the numbering columns included or not; null
// when every column passes.
const char* failedColumn(std::string_view text, bool numbering, bool digitsInResidue = false) {
    for (const ColumnCheck& check : columnChecks) {
        if (check.numbering && !numbering) continue;
        // digitsInResidue widens only the check that starts at column 18 to letters and digits, so
        // a residue name such as "A23" passes readColumns but not read.
        const bool residue = check.from == 18 && digitsInResidue;
        for (std::size_t c = check.from; c <= check.to; ++c)
            if (!(residue ? isAlnumOrBlank : check.accepts)(column(text, c))) return check.message;
    }
    return nullptr;
}

std::string firstWord(std::string_view line) {
    std::size_t b = 0;
    while (b < line.size() && isBlank(line[b])) ++b;
    std::size_t e = b;
    while (e < line.size() && !isBlank(line[e])) ++e;
    return std::string(line.substr(b, e - b));
}

}  // namespace

bool pdbRecord::isValidAtomFormat(const char* line) {
    if (const char* failure = failedColumn(line, true)) {
        messagef("%s\n", failure);
        return false;
    }
    return true;
}

// Columns past the end of the line read as blanks. Only the ends are trimmed, so a wholly blank
// field comes back empty while blanks inside a field are kept.
std::string pdbRecord::field(std::string_view line, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t c = from; c <= to; ++c) text += column(line, c);
    const std::size_t b = text.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) return {};
    return text.substr(b, text.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

bool pdbRecord::isMainChainName(const std::string& name) {
    return name == "CA" || name == "N" || name == "O" || name == "C" || name == "CB";
}

namespace {

// A whole unsigned decimal field.
bool parseCount(const std::string& text, unsigned& value) {
    // At most nine digits keeps v below 10^9, inside 32-bit unsigned range, so the running product
    // cannot wrap. Any sign or inner blank, as in "1 2", rejects the field.
    if (text.empty() || text.size() > 9) return false;
    unsigned v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    value = v;
    return true;
}

// A whole finite number filling its field: "1-2-3-4-" or a field cut short by the
// end of the line is not a coordinate.
bool parseCoordinate(const std::string& text, double& value) {
    // strtod must consume the whole text, so "1.5-2" stops at the minus and fails. Text that
    // parses as infinity or NaN fails isfinite.
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

}  // namespace

// recordName is set before any check, so a rejected line still leaves its first word there.
// Columns are checked before the name, so a malformed line of any record type prints a message,
// while a well-formed non-ATOM line returns false silently.
bool pdbRecord::read(const char* line) {
    recordName = firstWord(line);
    if (!isValidAtomFormat(line)) return false;
    if (recordName != "ATOM") return false;
    const std::string_view text(line);
    unsigned serialField = 0, resSeqField = 0;
    // serial and resSeq are assigned only after readFields succeeds, so a rejected line leaves
    // both unchanged.
    if (!parseCount(field(text, 7, 11), serialField) || !parseCount(field(text, 23, 26), resSeqField)) {
        // A blank serial, say: such a record would address the wrong atom.
        message("ATOM format invalid ! [incomplete record]\n");
        return false;
    }
    if (!readFields(text)) return false;
    serial = serialField;
    resSeq = resSeqField;
    return true;
}

// Never sets serial or resSeq, and the numbering columns are not checked here.
bool pdbRecord::readColumns(std::string_view line) {
    recordName = firstWord(line);
    if (const char* failure = failedColumn(line, false, true)) {
        messagef("%s\n", failure);
        return false;
    }
    return recordName == "ATOM" && readFields(line);
}

bool pdbRecord::readFields(std::string_view text) {
    // Each field is read from its own columns and must be whole.
    std::size_t length = text.size();
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    // The trailing CR and LF are dropped before the length test. Otherwise a 53-column line ending
    // in a newline would count 54 and pass with its z field one column short.
    const std::string name = field(text, 13, 16), res = field(text, 18, 20);
    if (name.empty() || res.empty() || length < 54) {
        // A line ending inside the coordinates would cut a number short.
        message("ATOM format invalid ! [incomplete record]\n");
        return false;
    }
    // A blank inside a name would split it (and the written line) in two.
    for (const auto& [value, message] : {std::pair{&name, "ATOM format invalid ! [column 13-16]"},
                                         std::pair{&res, "ATOM format invalid ! [column 18-20]"}}) {
        // field trims only the ends, so an inner blank, as in "C A", reaches this test.
        if (value->find_first_of(" \t\r\n\v\f") != std::string::npos) {
            messagef("%s\n", message);
            return false;
        }
    }
    double xyz[3] = {};
    constexpr const char* kNotOneNumber[3] = {"ATOM format invalid ! [column 31-38 is not one number]",
                                              "ATOM format invalid ! [column 39-46 is not one number]",
                                              "ATOM format invalid ! [column 47-54 is not one number]"};
    for (int k = 0; k < 3; ++k) {
        const std::size_t from = 31 + 8 * static_cast<std::size_t>(k);
        const std::string number = field(text, from, from + 7);
        // All eight columns blank is reported as an incomplete record rather than as a bad number.
        if (number.empty()) {
            message("ATOM format invalid ! [incomplete record]\n");
            return false;
        }
        if (!parseCoordinate(number, xyz[k])) {
            messagef("%s\n", kNotOneNumber[k]);
            return false;
        }
    }
    // Nothing is stored before this point, so a failed read keeps the previous values apart from
    // recordName.
    atomName = name;
    altLoc = column(text, 17);
    resName = res;
    chainID = column(text, 22);
    iCode = column(text, 27);
    x = xyz[0];
    y = xyz[1];
    z = xyz[2];
    double value = 0.0;
    // Columns 55-66 are never column-checked. A blank, short or unreadable occupancy becomes 1.0
    // and a temperature factor becomes 0.0, under the same whole-field rule as the coordinates.
    occupancy = parseCoordinate(field(text, 55, 60), value) ? value : 1.0;
    tempFactor = parseCoordinate(field(text, 61, 66), value) ? value : 0.0;
    // Blanks in the one-character fields read as blank, whatever blank it was.
    for (char* c : {&altLoc, &iCode})
        if (isBlank(*c)) *c = ' ';
    // getAtomName prefers libraryName when one is set, so that name decides main-chain status.
    mainChain = isMainChainName(getAtomName());
    return true;
}

// "1HB" becomes "HB1". An empty name, or one not starting with a digit, comes back unchanged.
std::string pdbRecord::normalise(const std::string& name) {
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) return name;
    return name.substr(1) + name[0];
}

std::string pdbRecord::getAtomName() const { return libraryName.empty() ? normalise(atomName) : libraryName; }

std::string pdbRecord::line() const {
    // The width test uses the normalised name but prints atomName. A four-character name starts in
    // column 13, while a shorter one gets an extra blank first, so "CA" fills columns 13-16 as "
    // CA ".
    const char* format = normalise(atomName).size() == 4
                             ? "%-6s%5u %-4s%c%3s %c%4u%c   %8.3f%8.3f%8.3f\n"
                             : "%-6s%5u  %-3s%c%3s %c%4u%c   %8.3f%8.3f%8.3f\n";
    const auto render = [&](char* out, std::size_t size) {
        return std::snprintf(out, size, format, recordName.c_str(), serial, atomName.c_str(), altLoc,
                             resName.c_str(), chainID, resSeq, iCode, x, y, z);
    };
    // snprintf with a null buffer returns the length needed, and a negative result is clamped to
    // zero. The second call's size()+1 lets the terminator land on the string's own trailing null.
    std::string text(static_cast<std::size_t>(std::max(render(nullptr, 0), 0)), '\0');
    render(text.data(), text.size() + 1);
    return text;
}

void pdbRecord::write(std::span<char> buffer) const {
    // An empty buffer gets nothing, not even a terminator. A 10-byte buffer receives at most nine
    // characters and a null.
    if (buffer.empty()) return;
    const std::string text = line();
    const std::size_t n = std::min(text.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), text.data(), n);
    buffer[n] = '\0';
}

void pdbRecord::print() const {
    messagef("%-6s%5d %-4s %3s  %4d    %8.3f%8.3f%8.3f\n%d\n", recordName.c_str(), static_cast<int>(serial),
             atomName.c_str(), resName.c_str(), static_cast<int>(resSeq), x, y, z, mainChain ? 1 : 0);
}


}  // namespace protmin
