/*
 * Maps a structure's residues and atoms to the residue library's names. read() loads residue
 * renames and atom-rename rules. residueSpans() groups records into residues, and translateNames()
 * walks those spans. For each span it checks that the records share one residue name, applies the
 * renames (including the choice of histidine form) and checks where a cap may stand. It then loads
 * the library file, renames atoms the file does not know, and refuses duplicate atom names.
 * residueFile() turns a failed library load into an error that names the residue.
 */
#include "protmin/io/conventions.h"


#include "core/line_reader.h"
#include "protmin/data/templates.h"

namespace protmin {

namespace {

// Label for messages; the record index is shown 1-based.
std::string where(const pdbRecord& r, std::size_t index, const EntryLayout& layout) {
    return r.resName + " " + layout.label(r) + " (record " + std::to_string(index + 1) + ")";
}

}  // namespace

// Both lists are cleared first, so a second read replaces the rules rather than adding to them.
// The callback returns false for any line that is neither a valid residue line nor a valid atom
// line.
void NameTable::read(const std::string& path) {
    residues.clear();
    atoms.clear();
    readTable(path, "name table", [&](const std::vector<std::string>& f) {
        bool ok = false;
        // Residue line: "residue FROM TO", where each field is a single word.
        if (f.size() == 3 && f[0] == "residue" && words(f[1]).size() == 1 && words(f[2]).size() == 1) {
            residues.emplace_back(f[1], f[2]);
            ok = true;
        } else if (f.size() == 5 && f[0] == "atom" && words(f[1]).size() == 1 &&
                   (f[2] == "N" || f[2] == "C" || f[2] == "*")) {
            // Atom line: a residue word or "*", a terminus of N, C or *, and two word lists. Only
            // the terminus's first character is stored, and the lists must be non-empty and of
            // equal length.
            NameRule rule{f[1], f[2][0], words(f[3]), words(f[4])};
            ok = !rule.from.empty() && rule.from.size() == rule.to.size();
            if (ok) atoms.push_back(std::move(rule));
        }
        return ok;
    });
}

// A new span starts whenever resSeq differs from the previous record's. resSeq 1, 1, 2 gives {0,2}
// and {2,3}, while a resSeq that recurs non-adjacently gives two spans. An empty structure gives
// no spans.
std::vector<ResidueSpan> residueSpans(const pdb& structure) {
    std::vector<ResidueSpan> spans;
    const std::vector<pdbRecord>& atoms = structure.atoms;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (i == 0 || atoms[i].resSeq != atoms[i - 1].resSeq) spans.push_back({i, i});
        spans.back().end = i + 1;
    }
    return spans;
}

// A file found is returned. If the load failed without the file being missing, the loader's reason
// is thrown as DataMissing. A missing file becomes BadInput for a non-protein residue, or for a
// terminus other than 'M' on a residue without terminal forms. Otherwise it is DataMissing.
const LibraryFile& residueFile(const pdb& structure, const ResidueSpan& span, ResidueLibrary& library,
                               const EntryLayout& layout) {
    const pdbRecord& first = structure.atoms[span.begin];
    const std::string& name = first.residueName();
    const char terminus = structure.terminusOf(first.resSeq);
    bool missing = false;
    std::string why;
    const LibraryFile* file = library.load(ResidueLibrary::fileName(name, terminus), missing, why);
    if (file != nullptr) return *file;
    if (!missing) throw Error(ErrorKind::DataMissing, why);
    if (!isProteinResidue(name))
        throw Error(ErrorKind::BadInput, "Residue " + where(first, span.begin, layout) +
                        " is not a protein residue: the residue library has no " + name +
                        "; only amino acids (and their protonation variants) can be minimised");
    if (!hasTerminalForms(name) && terminus != 'M')
        throw Error(ErrorKind::BadInput, "Residue " + where(first, span.begin, layout) + " cannot be the chain's " +
                        (terminus == 'N' ? "first" : "last") + " residue: the residue library has no " +
                        terminus + "-terminal form of " + name);
    throw Error(ErrorKind::DataMissing, why);
}

void translateNames(pdb& structure, const std::vector<ResidueSpan>& spans, const NameTable& table,
                    ResidueLibrary& library, const EntryLayout& layout) {
    std::vector<pdbRecord>& atoms = structure.atoms;
    for (const ResidueSpan& span : spans) {
        pdbRecord& first = atoms[span.begin];
        for (std::size_t i = span.begin; i < span.end; ++i) {
            // Every record of a span must carry the span's first residue name.
            if (atoms[i].resName != first.resName) {
                throw Error(ErrorKind::BadInput, "Residue " + layout.label(first) + " has records named " + first.resName +
                                " and " + atoms[i].resName + " (records " + std::to_string(span.begin + 1) +
                                " and " + std::to_string(i + 1) + ")");
            }
        }
        std::string name = first.resName;
        // Renames apply in table order, and each one sees the result of the previous ones: a→b
        // followed by b→c maps a to c.
        for (const auto& [from, to] : table.residues)
            if (name == from) name = to;
        // Histidine form chosen from its hydrogens: HE2 with HD1 gives HIP, HE2 alone gives HIE,
        // neither gives structure.bareHistidine, and HD1 alone keeps HIS.
        if (name == "HIS") {
            bool hd1 = false, he2 = false;
            for (std::size_t i = span.begin; i < span.end; ++i) {
                const std::string n = pdbRecord::normalise(atoms[i].atomName);
                hd1 = hd1 || n == "HD1";
                he2 = he2 || n == "HE2";
            }
            if (he2) name = hd1 ? "HIP" : "HIE";
            else if (!hd1) name = structure.bareHistidine;
        }
        for (std::size_t i = span.begin; i < span.end; ++i) {
            // libraryResName stays empty when the name is unchanged. libraryName is cleared so
            // that the rules below start fresh on every call.
            atoms[i].libraryResName = name != atoms[i].resName ? name : std::string();
            atoms[i].libraryName.clear();
        }

        // A cap stands outside its segment's end residue; anywhere else it would take
        // a neighbour's bond the library does not give it.
        if (isCap(name) && (capsNTerminus(name) ? !structure.startsSegment(first.resSeq)
                                                : !structure.endsSegment(first.resSeq)))
            throw Error(ErrorKind::BadInput, "Residue " + where(first, span.begin, layout) + " caps a chain's " +
                                                 (capsNTerminus(name) ? "N end but does not start" : "C end but does not end") +
                                                 " its chain or chain segment");
        const LibraryFile* file = &residueFile(structure, span, library, layout);
        // A malformed file can pile thousands of records into one residue; the
        // topology of a residue costs far more than linear time in its size.
        // (A one-residue chain may add OXT to its N-terminal form.)
        if (span.end - span.begin > file->atoms.size() + 1) {
            throw Error(ErrorKind::BadInput, "Residue " + where(first, span.begin, layout) + " has " + std::to_string(span.end - span.begin) +
                            " atoms; the residue library lists " + std::to_string(file->atoms.size()) + " for " +
                            name);
        }

        const char terminus = structure.terminusOf(first.resSeq);
        for (const NameRule& rule : table.atoms) {
            // A rule applies only when its residue and terminus match, or are "*".
            if ((rule.residue != "*" && rule.residue != name) || (rule.terminus != '*' && rule.terminus != terminus))
                continue;
            // Which records carry a "from" name, and whether one of them is foreign.
            std::vector<std::pair<std::size_t, std::size_t>> hits;  // record, rule position
            bool foreign = false;
            for (std::size_t i = span.begin; i < span.end; ++i) {
                const std::string n = atoms[i].getAtomName();
                for (std::size_t k = 0; k < rule.from.size(); ++k) {
                    if (n != rule.from[k]) continue;
                    hits.emplace_back(i, k);
                    foreign = foreign || file->find(name, n) == nullptr;
                }
            }
            // Records are renamed only when at least one hit's name is unknown to the library
            // file. All of that rule's hits are then renamed together, so a residue already in
            // library names is left alone.
            if (!foreign) continue;
            for (const auto& [i, k] : hits) atoms[i].libraryName = rule.to[k];
        }

        // Sets mainChain from the name as it now reads and refuses repeats; the pairwise scan is
        // bounded by the size check above.
        for (std::size_t i = span.begin; i < span.end; ++i) {
            const std::string n = atoms[i].getAtomName();
            atoms[i].mainChain = pdbRecord::isMainChainName(n);
            for (std::size_t j = span.begin; j < i; ++j) {
                if (atoms[j].getAtomName() != n) continue;
                throw Error(ErrorKind::BadInput, "Residue " + first.resName + " " + layout.label(first) +
                                " has two atoms named " + n + " (records " + std::to_string(j + 1) + " and " +
                                std::to_string(i + 1) + ")");
            }
        }
    }
}

}  // namespace protmin
