/*
 * Reads residue library files that give each atom a type, position, element, charge, radius and
 * well depth, and looks up one atom's values. ResidueLibrary builds a file name from the residue
 * name and its place in the chain. It parses each path once into a cache that also keeps failures,
 * so a bad or missing file reports the same error again without being reread.
 * AminoRad::setParameter points the library at libraryDir, loads the file, clears its output
 * fields and then fills them from the matching atom. Each non-blank line must hold eleven
 * whitespace-separated fields.
 */
#include "protmin/data/AminoRad.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/line_reader.h"
#include "protmin/core/error.h"
#include "protmin/data/templates.h"

namespace protmin {

namespace {

// A whole finite token as a real; "nan", "inf", 1e999 and "1.5x" are not numbers.
bool parseReal(const std::string& token, double& value) {
    const char* begin = token.c_str();
    char* end = nullptr;
    const double parsed = std::strtod(begin, &end);
    // end == begin rejects an empty token or one with no leading number; *end != '\0' rejects
    // trailing text such as "1.5x".
    if (end == begin || *end != '\0' || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

// Accepts only a whole decimal token from 0 to 1000000, so the narrowing cast below cannot lose
// digits.
bool parseInt(const std::string& token, int& value) {
    const char* begin = token.c_str();
    char* end = nullptr;
    // strtol sets errno only on overflow and never clears it, so an older error would otherwise
    // fail a good token.
    errno = 0;
    const long parsed = std::strtol(begin, &end, 10);
    if (end == begin || *end != '\0' || errno != 0 || parsed < 0 || parsed > 1000000) return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

const LibraryAtom* LibraryFile::find(const std::string& residue, const std::string& atom) const {
    // Linear search where the first match wins, so a later duplicate line in the same file is
    // never returned.
    for (const LibraryAtom& a : atoms)
        if (a.residue == residue && a.atom == atom) return &a;
    return nullptr;
}

std::string ResidueLibrary::fileName(const std::string& resName, int resSeq, int lastResSeq) {
    // resSeq 1 gives 'N', resSeq equal to lastResSeq gives 'C', anything else 'M'. For a
    // one-residue chain both hold, and the N test comes first: ALA at 1 of 1 reads "NALA.rad".
    return fileName(resName, resSeq == 1 ? 'N' : (resSeq == lastResSeq ? 'C' : 'M'));
}

std::string ResidueLibrary::fileName(const std::string& resName, char terminus) {
    // Caps use one file at every position. For others, only 'N' or 'C' adds a prefix: ("GLY", 'C')
    // gives "CGLY.rad" and ("GLY", 'M') gives "GLY.rad".
    if (isCap(resName)) return resName + ".rad";
    return (terminus == 'N' || terminus == 'C' ? std::string(1, terminus) : std::string()) + resName + ".rad";
}

// The returned pointer is owned by the cache and is null whenever the file was missing or damaged.
// Later calls for the same path only copy out the stored flag and error.
const LibraryFile* ResidueLibrary::load(const std::string& fileName, bool& missing, std::string& error) {
    const std::string path = dir + "/" + fileName;
    // try_emplace adds an empty entry only for a new path, so inserted marks the first load of
    // that path.
    auto [it, inserted] = cache.try_emplace(path);
    Entry& entry = it->second;
    if (inserted) {
        LineReader in;
        std::string why;
        // An unopenable file is flagged missing, unlike a damaged one, so callers can tell absence
        // from damage.
        if (!in.open(path, true, why)) {
            entry.missing = true;
            entry.error = "Cannot open " + path;
        } else {
            auto file = std::make_unique<LibraryFile>();
            file->path = path;
            std::string line;
            std::vector<std::string> fields;
            const std::string label = "residue library file " + path;
            while (true) {
                try {
                    if (!readLine(in, line, label, ErrorKind::DataMissing)) break;
                } catch (const Error& e) {
                    // Memory may come back; a file that cannot be read will not.
                    if (e.kind() == ErrorKind::NoMemory) {
                        // The entry is dropped before rethrowing, so a later call tries the file
                        // again rather than finding a half-built entry.
                        cache.erase(it);
                        throw;
                    }
                    // Any other read failure is stored and ends the parse; the file is then not
                    // kept.
                    entry.error = e.what();
                    break;
                }
                const std::size_t lineNumber = in.lineNumber();
                std::istringstream words(line);
                fields.clear();
                for (std::string word; words >> word;) fields.push_back(word);
                if (fields.empty()) continue;
                LibraryAtom a;
                int reserved = 0;
                // Fields: 0 residue, 1 atom, 2 type, 3 position, 4 element, 5 to 7 integers that
                // are checked but not kept, 8 charge, 9 radius, 10 well depth.
                bool ok = fields.size() == 11 && parseInt(fields[3], a.position) &&
                          parseInt(fields[4], a.element) && parseReal(fields[8], a.charge) &&
                          parseReal(fields[9], a.radius) && parseReal(fields[10], a.epsilon);
                for (int k = 5; ok && k < 8; ++k) ok = parseInt(fields[k], reserved);
                // The first bad line rejects the whole file, because a non-empty error keeps the
                // file out of the cache below.
                if (!ok) {
                    entry.error = "Damaged residue library file " + path + ", line " +
                                  std::to_string(lineNumber) +
                                  ": expected residue, atom, type, five integers, charge, radius, well depth";
                    break;
                }
                // Values no atom can have would only show later as an infinite energy
                // blamed on some coordinate.
                if (std::fabs(a.charge) > 10.0 || a.radius < 0.0 || a.radius > 10.0 || a.epsilon < 0.0 ||
                    a.epsilon > 10.0) {
                    entry.error = "Damaged residue library file " + path + ", line " + std::to_string(lineNumber) +
                                  ": charge, radius or well depth out of range";
                    break;
                }
                a.residue = fields[0];
                a.atom = fields[1];
                a.type = fields[2];
                file->atoms.push_back(std::move(a));
            }
            // A file of only blank lines gives no parse error but is still rejected.
            if (entry.error.empty() && file->atoms.empty())
                entry.error = "Damaged residue library file " + path + ": it lists no atom";
            // Without an error the file stays null, so every later load of this path returns null
            // with the same message.
            if (entry.error.empty()) entry.file = std::move(file);
        }
    }
    missing = entry.missing;
    error = entry.error;
    return entry.file.get();
}

bool AminoRad::setParameter(int resSeq, int lastResSeq, const char* atomName, const char* resName) {
    // Null names become empty strings, which match no parsed atom because every stored field is a
    // non-empty word.
    const std::string atom = atomName != nullptr ? atomName : "";
    const std::string res = resName != nullptr ? resName : "";
    // Copied on each call, so a change to libraryDir applies on the next lookup. Cached entries
    // are keyed by full path, so entries under the old directory are not reused.
    library.dir = libraryDir;
    bool missing = false;
    const LibraryFile* file = library.load(ResidueLibrary::fileName(res, resSeq, lastResSeq), missing, error);
    // Outputs are reset before the load result is checked, so a failed lookup never leaves the
    // previous atom's values behind.
    found = false;
    atomType.clear();
    charge = radius = epsilon = 0.0;
    position = 0;
    // False means only that the file could not be loaded; true with found still false means the
    // file has no such atom.
    if (file == nullptr) return false;
    if (const LibraryAtom* a = file->find(res, atom); a != nullptr) {
        atomType = a->type;
        charge = a->charge;
        radius = a->radius;
        epsilon = a->epsilon;
        // position was parsed within 0 to 1000000, so this cast keeps its value.
        position = static_cast<unsigned>(a->position);
        found = true;
    }
    return true;
}

}  // namespace protmin
