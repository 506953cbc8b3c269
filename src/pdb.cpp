/*
 * Reads a PDB file in fixed-size pieces and appends the records that pdbRecord::read accepts,
 * which are only ATOM records. Reading stops collecting at the first TER but still counts ATOM and
 * HETATM lines after it, and counts HETATM lines before it. write renders each record into a
 * temporary file and renames it over the target only after every write, the flush and the close
 * succeed. copyCoordinates copies positions between two structures by 1-based serial.
 */
#include "pdb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Leading blanks are skipped and the word must end at a blank or the string's end, so "ATOMS" does
// not match "ATOM".
bool firstWordIs(const char* line, const char* word) {
    while (*line != '\0' && std::isspace(static_cast<unsigned char>(*line))) ++line;
    for (; *word != '\0'; ++word, ++line)
        if (*line != *word) return false;
    return *line == '\0' || std::isspace(static_cast<unsigned char>(*line));
}

bool firstWordIsTer(const char* line) { return firstWordIs(line, "TER"); }

}  // namespace

bool pdb::read(const char* fileName) {
    File in(std::fopen(fileName, "r"));
    if (!in) return false;
    // 120-character pieces: a longer line arrives as several pieces, each judged
    // as a line of its own.
    char buffer[120];
    bool afterTer = false;
    bool lineStart = true;  // the piece begins a physical line
    while (std::fgets(buffer, sizeof buffer, in.get()) != nullptr) {
        const bool startsLine = lineStart;
        // A piece without '\n' means the next piece continues the same physical line, so the
        // counters count only pieces that begin a line.
        lineStart = std::strchr(buffer, '\n') != nullptr;
        if (afterTer) {
            if (startsLine && (firstWordIs(buffer, "ATOM") || firstWordIs(buffer, "HETATM"))) ++recordsAfterTer;
            continue;
        }
        if (firstWordIsTer(buffer)) {
            afterTer = true;
            continue;
        }
        if (startsLine && firstWordIs(buffer, "HETATM")) ++hetatmRecords;
        pdbRecord record;
        if (record.read(buffer)) atoms.push_back(record);
    }
    // Records are appended to whatever atoms already holds, and numAtoms follows its size.
    numAtoms = static_cast<unsigned>(atoms.size());
    return true;
}

bool pdb::read(const std::string& fileName) { return read(fileName.c_str()); }

bool pdb::write(const std::string& fileName) const {
    // Write beside the target and rename, so a failed write never leaves a
    // truncated file under the final name.
    std::string tmpName = fileName + ".XXXXXX";
    const int fd = ::mkstemp(tmpName.data());
    if (fd < 0) return false;
    // umask can only be read by setting it, so it is restored at once. The file then gets 0666
    // minus the umask instead of mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    File out(::fdopen(fd, "w"));
    if (!out) {
        ::close(fd);
        ::unlink(tmpName.c_str());
        return false;
    }
    bool ok = true;
    for (unsigned i = 0; i < numAtoms && i < atoms.size() && ok; ++i) {
        const std::string line = atoms[i].line();
        ok = std::fwrite(line.data(), 1, line.size(), out.get()) == line.size();
    }
    ok = std::fflush(out.get()) == 0 && ok;
    // release() hands the stream to fclose so that its error is seen and the deleter does not
    // close it again.
    ok = std::fclose(out.release()) == 0 && ok;
    if (ok && std::rename(tmpName.c_str(), fileName.c_str()) == 0) return true;
    ::unlink(tmpName.c_str());
    return false;
}

bool pdb::write(const char* fileName) const { return write(std::string(fileName)); }

void copyCoordinates(const pdb& from, pdb& to, unsigned first, unsigned last) {
    // The range is clamped to both structures, and a first of 0 is treated as 1.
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
