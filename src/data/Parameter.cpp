#include "protmin/data/Parameter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "core/line_reader.h"

namespace protmin {

Parameter parm;

namespace {

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// First white-space-delimited word; empty for a line without one.
std::string firstWord(const std::string& line) {
    std::size_t begin = 0;
    while (begin < line.size() && isBlank(line[begin])) ++begin;
    std::size_t end = begin;
    while (end < line.size() && !isBlank(line[end])) ++end;
    return line.substr(begin, end - begin);
}

// The fixed-width type field that opens an entry line, padded with blanks when the
// line is shorter, so that short lines never read past their end.
std::string typeField(const std::string& line, std::size_t width) {
    std::string field = line.substr(0, std::min(width, line.size()));
    field.resize(width, ' ');
    return field;
}

// A two-character type slot of a field: one character when the second is blank.
std::string typeAt(const std::string& field, std::size_t column) {
    if (isBlank(field[column + 1])) return std::string(1, field[column]);
    return field.substr(column, 2);
}

// Free-format number reading in the manner of sequential scanf conversions: each
// read skips white space, and the first one that fails ends the line, so the
// variables not reached keep what the previous line left in them.
class NumberReader {
public:
    NumberReader(const std::string& line, std::size_t start) : text(line), pos(std::min(start, line.size())) {}

    NumberReader& real(double& value) {
        if (!ok) return *this;
        skipBlanks();
        const char* begin = text.c_str() + pos;
        char* end = nullptr;
        const double parsed = std::strtod(begin, &end);
        // "nan", "inf" or an overflowing exponent is no parameter value: it counts
        // as unreadable, so the variable keeps what the line before left in it.
        if (end == begin || !std::isfinite(parsed)) {
            ok = false;
            return *this;
        }
        value = parsed;
        pos += static_cast<std::size_t>(end - begin);
        return *this;
    }

    // Stops at the first character that is not part of an integer, so "2." is 2.
    NumberReader& integer(int& value) {
        if (!ok) return *this;
        skipBlanks();
        const char* begin = text.c_str() + pos;
        char* end = nullptr;
        errno = 0;
        const long parsed = std::strtol(begin, &end, 10);
        if (end == begin || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) {
            ok = false;
            return *this;
        }
        value = static_cast<int>(parsed);
        pos += static_cast<std::size_t>(end - begin);
        return *this;
    }

    // A word of at most maxLength characters; a longer word leaves its rest to be
    // read by the next conversion.
    NumberReader& word(std::string& value, std::size_t maxLength) {
        if (!ok) return *this;
        skipBlanks();
        std::size_t end = pos;
        while (end < text.size() && end - pos < maxLength && !isBlank(text[end])) ++end;
        if (end == pos) {
            ok = false;
            return *this;
        }
        value = text.substr(pos, end - pos);
        pos = end;
        return *this;
    }

    bool good() const { return ok; }

private:
    void skipBlanks() {
        while (pos < text.size() && isBlank(text[pos])) ++pos;
    }

    const std::string& text;
    std::size_t pos;
    bool ok = true;
};

enum class Part { Bonds, Angles, Torsions, Impropers, Gap, VanDerWaals };

struct PartInfo {
    Part part;
    const char* closer;
};

constexpr std::array<PartInfo, 6> kParts{{
    {Part::Bonds, "ANGLE"},
    {Part::Angles, "TORSION"},
    {Part::Torsions, "IMPROPER"},
    {Part::Impropers, "TER"},
    {Part::Gap, "MOD4"},
    {Part::VanDerWaals, "END"},
}};

// Reads the next line and its keyword token; a blank line keeps the token before it.
bool nextLine(LineReader& in, const std::string& file, std::string& line, std::string& token, unsigned& number) {
    if (!readLine(in, line, file, ErrorKind::DataMissing)) return false;
    ++number;
    std::string word = firstWord(line);
    if (!word.empty()) token = std::move(word);
    return true;
}

bool sameUnordered(std::array<std::string, 3> a, std::array<std::string, 3> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

}  // namespace

// Lines may be of any length. A blank line inside a part repeats the entry before it;
// one before the first entry of its part has nothing to repeat and adds nothing.
// A file that ends before the keyword closing the current part keeps everything read
// so far, the open torsion group included, and names that keyword in truncatedBefore.
bool Parameter::read(const char* fileName) {
    LineReader in;
    std::string why;
    if (!in.open(fileName, true, why)) return false;
    const std::string file = fileName;
    truncatedBefore = "BOND";
    damagedLine = 0;
    unsigned number = 0;
    // A number that does not read leaves the previous line's value in its place:
    // the line number is kept so that the caller can refuse the file.
    const auto check = [&](const NumberReader& r) {
        if (!r.good() && damagedLine == 0) damagedLine = number;
    };

    std::string line;
    std::string token;
    bool started = false;
    while (nextLine(in, file, line, token, number)) {
        if (token == "BOND") {
            started = true;
            break;
        }
    }
    if (!started) return true;

    for (const PartInfo& info : kParts) {
        // The values carried from line to line within the part.
        BondParameter bond;
        AngleParameter angle;
        ITorsionParameter improper;
        NBParameter nb;
        TorsionParameter term;
        std::string field;       // type field of the line last read
        std::string groupField;  // type field of the line that opened the group
        TorsionParameters group;
        bool haveEntry = false;

        bool closed = false;
        while (nextLine(in, file, line, token, number)) {
            if (token == info.closer) {
                closed = true;
                break;
            }
            if (info.part == Part::Gap) continue;
            const bool blank = firstWord(line).empty();
            if (blank && !haveEntry) continue;
            haveEntry = true;

            switch (info.part) {
            case Part::Bonds:
                if (!blank) {
                    field = typeField(line, 5);
                    bond.type1 = typeAt(field, 0);
                    bond.type2 = typeAt(field, 3);
                    check(NumberReader(line, 5).real(bond.kb).real(bond.r0));
                }
                bondParams.push_back(bond);
                break;
            case Part::Angles:
                if (!blank) {
                    field = typeField(line, 9);
                    angle.type1 = typeAt(field, 0);
                    angle.type2 = typeAt(field, 3);
                    angle.type3 = typeAt(field, 6);
                    check(NumberReader(line, 9).real(angle.kTheta).real(angle.theta0));
                }
                angleParams.push_back(angle);
                break;
            case Part::Torsions:
                if (!blank) {
                    field = typeField(line, 11);
                    check(NumberReader(line, 11)
                              .integer(term.divisor)
                              .real(term.barrier)
                              .real(term.phase)
                              .integer(term.periodicity));
                }
                if (group.count > 0 && field == groupField) {
                    group.terms.push_back(term);
                    ++group.count;
                } else {
                    if (group.count > 0) torsionParams.push_back(group);
                    group = TorsionParameters{};
                    group.type1 = typeAt(field, 0);
                    group.type2 = typeAt(field, 3);
                    group.type3 = typeAt(field, 6);
                    group.type4 = typeAt(field, 9);
                    group.terms.push_back(term);
                    group.count = 1;
                    groupField = field;
                }
                break;
            case Part::Impropers:
                if (!blank) {
                    field = typeField(line, 11);
                    improper.type1 = typeAt(field, 0);
                    improper.type2 = typeAt(field, 3);
                    improper.type3 = typeAt(field, 6);
                    improper.type4 = typeAt(field, 9);
                    check(NumberReader(line, 11)
                              .real(improper.barrier)
                              .real(improper.phase)
                              .integer(improper.periodicity));
                }
                improperParams.push_back(improper);
                break;
            case Part::VanDerWaals:
                if (!blank) check(NumberReader(line, 0).word(nb.type, 15).real(nb.rStar).real(nb.wellDepth));
                nbParams.push_back(nb);
                break;
            case Part::Gap:
                break;
            }
        }
        if (info.part == Part::Torsions && group.count > 0) torsionParams.push_back(group);
        if (!closed) {
            truncatedBefore = info.closer;
            return true;
        }
    }
    truncatedBefore.clear();
    return true;
}

// The lookups hand out pointers into the set for the term records to keep; the set
// itself is never changed through them.
bool Parameter::getBondParameter(const std::string& t1, const std::string& t2, const BondParameter*& out) const {
    for (const BondParameter& e : bondParams) {
        if ((e.type1 == t1 && e.type2 == t2) || (e.type1 == t2 && e.type2 == t1)) {
            out = &e;
            return true;
        }
    }
    out = nullptr;
    return false;
}

bool Parameter::getAngleParameter(const std::string& t1, const std::string& t2, const std::string& t3,
                                  const AngleParameter*& out) const {
    for (const AngleParameter& e : angleParams) {
        if (e.type2 == t2 && ((e.type1 == t1 && e.type3 == t3) || (e.type1 == t3 && e.type3 == t1))) {
            out = &e;
            return true;
        }
    }
    out = nullptr;
    return false;
}

// Exact types in either direction first; failing that, the first entry with the same
// axis, whatever its outer types.
bool Parameter::getTorsionParameter(const std::string& t1, const std::string& t2, const std::string& t3,
                                    const std::string& t4, const TorsionParameters*& out) const {
    for (const TorsionParameters& e : torsionParams) {
        if ((e.type1 == t1 && e.type2 == t2 && e.type3 == t3 && e.type4 == t4) ||
            (e.type1 == t4 && e.type2 == t3 && e.type3 == t2 && e.type4 == t1)) {
            out = &e;
            return true;
        }
    }
    for (const TorsionParameters& e : torsionParams) {
        if ((e.type2 == t2 && e.type3 == t3) || (e.type2 == t3 && e.type3 == t2)) {
            out = &e;
            return true;
        }
    }
    out = nullptr;
    return false;
}

// The central atom is third in query and entry alike. Passes: all three outer types in
// any order; "X" first with the other two at distinct query positions; "X", "X" and
// the last type anywhere among the outer atoms.
bool Parameter::getImproperTorsionParameter(const std::string& t1, const std::string& t2,
                                            const std::string& t3, const std::string& t4,
                                            const ITorsionParameter*& out) const {
    const std::array<const std::string*, 3> outer{&t1, &t2, &t4};
    const auto found = [&out](const ITorsionParameter& e) {
        out = &e;
        return true;
    };
    for (const ITorsionParameter& e : improperParams) {
        if (e.type3 == t3 && sameUnordered({e.type1, e.type2, e.type4}, {t1, t2, t4})) return found(e);
    }
    for (const ITorsionParameter& e : improperParams) {
        if (e.type3 != t3 || e.type1 != "X") continue;
        for (std::size_t i = 0; i < outer.size(); ++i) {
            for (std::size_t j = 0; j < outer.size(); ++j) {
                if (i != j && e.type2 == *outer[i] && e.type4 == *outer[j]) return found(e);
            }
        }
    }
    for (const ITorsionParameter& e : improperParams) {
        if (e.type3 == t3 && e.type1 == "X" && e.type2 == "X" &&
            (e.type4 == t1 || e.type4 == t2 || e.type4 == t4)) {
            return found(e);
        }
    }
    out = nullptr;
    return false;
}

bool Parameter::getNonBondParameter(const std::string& t, const NBParameter*& out) const {
    for (const NBParameter& e : nbParams) {
        if (e.type == t) {
            out = &e;
            return true;
        }
    }
    out = nullptr;
    return false;
}

}  // namespace protmin
