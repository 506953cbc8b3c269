#include "protmin/io/pdb.h"

#include "core/line_reader.h"
#include "io/output.h"

#include <algorithm>
#include <cctype>

namespace protmin {

namespace {

bool firstWordIs(const char* line, const char* word) {
    while (*line != '\0' && std::isspace(static_cast<unsigned char>(*line))) ++line;
    for (; *word != '\0'; ++word, ++line)
        if (*line != *word) return false;
    return *line == '\0' || std::isspace(static_cast<unsigned char>(*line));
}

}  // namespace

bool pdb::read(const char* fileName) {
    LineReader in;
    std::string why;
    if (!in.open(fileName, false, why)) return false;
    const std::string file = std::string("input file ") + fileName;
    // One physical line is one record, however long: a long line is judged, and
    // skipped, as a whole, so text deep in a remark never becomes a record.
    std::string text;
    bool afterTer = false;
    while (readLine(in, text, file, ErrorKind::BadInput)) {
        // Judged as C text, as this form always has: a NUL byte ends the line's text,
        // and a record cut short by one is refused as incomplete.
        const char* line = text.c_str();
        const std::size_t n = text.size() + (in.endedWithNewline() ? 1 : 0);
        if (afterTer) {
            if (firstWordIs(line, "ATOM") || firstWordIs(line, "HETATM")) ++recordsAfterTer;
            continue;
        }
        if (firstWordIs(line, "TER")) {
            afterTer = true;
            continue;
        }
        if (firstWordIs(line, "HETATM")) ++hetatmRecords;
        // Serials past 99999 written in base 36 (A0000, ...): the structure would be
        // read cut short.
        if (firstWordIs(line, "ATOM") && n > 11 && std::isalpha(static_cast<unsigned char>(line[6]))) {
            if (firstHybrid36Line == 0) firstHybrid36Line = static_cast<unsigned>(in.lineNumber());
            continue;
        }
        pdbRecord record;
        if (record.read(line)) atoms.push_back(record);
    }
    numAtoms = static_cast<unsigned>(atoms.size());
    return true;
}

bool pdb::read(const std::string& fileName) { return read(fileName.c_str()); }

unsigned residueCount(const pdb& structure) {
    return structure.atoms.empty() ? 0 : structure.atoms.back().resSeq;
}

bool pdb::startsSegment(unsigned resSeq) const {
    if (segmentEnds.empty()) return resSeq == 1;
    return resSeq >= 1 && resSeq <= segmentEnds.size() && (segmentEnds[resSeq - 1] & 1) != 0;
}

bool pdb::endsSegment(unsigned resSeq) const {
    if (segmentEnds.empty()) return !atoms.empty() && resSeq == atoms.back().resSeq;
    return resSeq >= 1 && resSeq <= segmentEnds.size() && (segmentEnds[resSeq - 1] & 2) != 0;
}

char pdb::terminusOf(unsigned resSeq) const {
    return startsSegment(resSeq) ? 'N' : endsSegment(resSeq) ? 'C' : 'M';
}

bool pdb::write(const std::string& fileName) const {
    std::string text;
    for (unsigned i = 0; i < numAtoms && i < atoms.size(); ++i) text += atoms[i].line();
    std::string error;
    return writeFileAtomically(fileName, text, error);
}

bool pdb::write(const char* fileName) const { return write(std::string(fileName)); }

void copyCoordinates(const pdb& from, pdb& to, unsigned first, unsigned last) {
    last = std::min({last, static_cast<unsigned>(from.atoms.size()),
                     static_cast<unsigned>(to.atoms.size())});
    for (unsigned serial = std::max(first, 1u); serial <= last; ++serial) {
        const pdbRecord& src = from.atoms[serial - 1];
        pdbRecord& dst = to.atoms[serial - 1];
        dst.x = src.x;
        dst.y = src.y;
        dst.z = src.z;
    }
}

}  // namespace protmin
