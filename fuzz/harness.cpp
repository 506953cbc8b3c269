/*
 * Fuzz checks for the library's readers and minimiser. Each check turns raw bytes into a file or
 * text the library reads, then returns an empty string when the library either refuses the input
 * through an Error or accepts it and keeps the rules tested here; otherwise it returns a short
 * description of what broke. MemoryFile hands the bytes to readers that take file names, through
 * /proc/self/fd. verdict turns a description into a message on standard error and an abort, which
 * libFuzzer reports as a crash. checkRun and checkEntry keep function-local statics, so their data
 * is read once per process and the first call's dataDir is the one used.
 */
#include "harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "protmin/data/AminoRad.h"
#include "protmin/data/Parameter.h"
#include "protmin/minimize/amberFF_minimizer.h"
#include "protmin/io/pdb.h"
#include "protmin/io/entry.h"
#include "protmin/prepare/pipeline.h"
#include "protmin/prepare/structure.h"

using namespace protmin;

namespace fuzzing {
namespace {

// The readers take file names: hand them an in-memory file under /proc/self/fd.
class MemoryFile {
public:
    // The write loops because write may store fewer bytes than asked; a failed or zero-byte write
    // ends the loop early. ok() reports only that the descriptor exists, not that every byte was
    // written.
    MemoryFile(const std::uint8_t* data, std::size_t size) : fd(::memfd_create("fuzz", 0)) {
        for (std::size_t done = 0; fd >= 0 && done < size;) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ~MemoryFile() {
        if (fd >= 0) ::close(fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool ok() const { return fd >= 0; }
    // The path names this object's descriptor, so it is valid only while the object lives: the
    // destructor closes fd.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }

private:
    int fd;
};

// A directory for the library files, removed when the process ends.
struct ScratchLibrary {
    std::filesystem::path dir;
    ScratchLibrary() {
        // mkdtemp replaces the X's in place and creates the directory; on failure dir stays empty,
        // which checkLibrary reports as a failure.
        char name[] = "/tmp/protmin-fuzz-XXXXXX";
        if (::mkdtemp(name) != nullptr) dir = name;
    }
    ~ScratchLibrary() {
        // The error_code overload reports a failed removal through ec instead of throwing from a
        // destructor.
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

bool finite(double v) { return std::isfinite(v); }

bool reportedFinite(const pdb& s) {
    // All eight reported energy terms must be finite; checkRun uses this both before and after
    // minimising.
    return finite(s.bondEnergy) && finite(s.angleEnergy) && finite(s.dihedralEnergy) &&
           finite(s.improperEnergy) && finite(s.vdwEnergy) && finite(s.vdw14Energy) &&
           finite(s.elecEnergy) && finite(s.elec14Energy);
}

bool hasBlank(const std::string& s) {
    for (const char c : s)
        if (std::isspace(static_cast<unsigned char>(c))) return true;
    return false;
}

}  // namespace

// Reads the bytes as a PDB file; read returning false counts as a failure, since the file exists.
// Accepted input must yield ATOM records with finite coordinates, short blank-free names, and a
// written line of at least 55 characters that starts with "ATOM" padded to six and ends in a
// newline.
std::string checkPdb(const std::uint8_t* data, std::size_t size) {
    MemoryFile file(data, size);
    if (!file.ok()) return "memfd_create failed";
    pdb structure;
    if (!structure.read(file.path())) return "read refused an existing file";
    if (structure.numAtoms != structure.atoms.size()) return "numAtoms differs from the records";
    for (const pdbRecord& r : structure.atoms) {
        if (r.recordName != "ATOM") return "stored a record named '" + r.recordName + "'";
        if (!finite(r.x) || !finite(r.y) || !finite(r.z)) return "stored a non-finite coordinate";
        if (r.atomName.empty() || r.atomName.size() > 4 || hasBlank(r.atomName))
            return "atom name '" + r.atomName + "'";
        if (r.resName.empty() || r.resName.size() > 3 || hasBlank(r.resName))
            return "residue name '" + r.resName + "'";
        if (r.getAtomName().size() != r.atomName.size()) return "normalising changed the name length";
        const std::string line = r.line();
        if (line.size() < 55 || line.back() != '\n' || line.compare(0, 6, "ATOM  ") != 0)
            return "written line '" + line + "'";
    }
    // An empty string from checkNumbering means the numbering passed; passing with more residues
    // than atoms is a failure.
    const std::string numbering = checkNumbering(structure);
    if (numbering.empty() && !structure.atoms.empty() &&
        residueCount(structure) > structure.atoms.size())
        return "more residues than atoms passed the numbering check";
    return {};
}

std::string checkParameter(const std::uint8_t* data, std::size_t size) {
    MemoryFile file(data, size);
    if (!file.ok()) return "memfd_create failed";
    Parameter p;
    if (!p.read(file.path().c_str())) return "read refused an existing file";
    const std::string& t = p.truncatedBefore;
    // If reading stopped early, truncatedBefore must name one of these section keywords.
    if (!t.empty() && t != "BOND" && t != "ANGLE" && t != "TORSION" && t != "IMPROPER" && t != "TER" &&
        t != "MOD4" && t != "END")
        return "truncatedBefore '" + t + "'";
    // Type names of bonded entries hold one or two characters.
    const auto shortType = [](const std::string& s) { return !s.empty() && s.size() <= 2; };
    for (const BondParameter& b : p.bondParams) {
        if (!shortType(b.type1) || !shortType(b.type2)) return "bond type";
        if (!finite(b.kb) || !finite(b.r0)) return "non-finite bond value";
    }
    for (const AngleParameter& a : p.angleParams) {
        if (!shortType(a.type1) || !shortType(a.type2) || !shortType(a.type3)) return "angle type";
        if (!finite(a.kTheta) || !finite(a.theta0)) return "non-finite angle value";
    }
    for (const TorsionParameters& g : p.torsionParams) {
        if (g.count == 0 || g.count != g.terms.size()) return "torsion group count";
        if (!shortType(g.type1) || !shortType(g.type4)) return "torsion type";
        for (const TorsionParameter& term : g.terms)
            if (!finite(term.barrier) || !finite(term.phase)) return "non-finite torsion value";
    }
    for (const ITorsionParameter& i : p.improperParams) {
        if (!shortType(i.type1) || !shortType(i.type3)) return "improper type";
        if (!finite(i.barrier) || !finite(i.phase)) return "non-finite improper value";
    }
    for (const NBParameter& n : p.nbParams) {
        if (n.type.empty() || n.type.size() > 15 || hasBlank(n.type)) return "vdW type '" + n.type + "'";
        if (!finite(n.rStar) || !finite(n.wellDepth)) return "non-finite vdW value";
    }
    // Every entry must be found again by its own types.
    if (!p.bondParams.empty()) {
        const BondParameter* found = nullptr;
        const BondParameter& e = p.bondParams.back();
        // Only the last entry of each list is looked up. The lookups pass its types in reverse
        // order (the improper's as 4, 2, 3, 1), so each must still find the entry under that
        // order.
        if (!p.getBondParameter(e.type2, e.type1, found) || found == nullptr) return "bond lookup";
    }
    if (!p.angleParams.empty()) {
        const AngleParameter* found = nullptr;
        const AngleParameter& e = p.angleParams.back();
        if (!p.getAngleParameter(e.type3, e.type2, e.type1, found)) return "angle lookup";
    }
    if (!p.torsionParams.empty()) {
        const TorsionParameters* found = nullptr;
        const TorsionParameters& e = p.torsionParams.back();
        if (!p.getTorsionParameter(e.type4, e.type3, e.type2, e.type1, found)) return "torsion lookup";
    }
    if (!p.improperParams.empty()) {
        const ITorsionParameter* found = nullptr;
        const ITorsionParameter& e = p.improperParams.back();
        if (!p.getImproperTorsionParameter(e.type4, e.type2, e.type3, e.type1, found))
            return "improper lookup";
    }
    if (!p.nbParams.empty()) {
        const NBParameter* found = nullptr;
        if (!p.getNonBondParameter(p.nbParams.back().type, found)) return "vdW lookup";
    }
    return {};
}

// The first input line is a query "residue atom"; everything after the first newline becomes that
// residue's .rad file. For "GLY N\n..." the file is GLY.rad; a residue such as "GLY1" or "G-"
// falls back to ALA, and a missing atom becomes CA.
std::string checkLibrary(const std::uint8_t* data, std::size_t size) {
    static ScratchLibrary library;
    if (library.dir.empty()) return "mkdtemp failed";
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = text.find('\n');
    std::istringstream query(text.substr(0, eol));
    std::string res, atom;
    query >> res >> atom;
    // The residue name becomes a file name: keep it to what a structure could hold.
    bool plain = !res.empty() && res.size() <= 3;
    for (const char c : res) plain = plain && std::isalnum(static_cast<unsigned char>(c));
    if (!plain) res = "ALA";
    if (atom.empty()) atom = "CA";
    {
        std::ofstream out(library.dir / (res + ".rad"), std::ios::binary | std::ios::trunc);
        // Without a newline the file is still created, empty.
        if (eol != std::string::npos) out << text.substr(eol + 1);
    }
    AminoRad lookup;
    lookup.libraryDir = library.dir.string();
    if (!lookup.setParameter(2, 3, atom.c_str(), res.c_str())) {
        // A file is either refused with a reason or read.
        return lookup.error.empty() ? "a refused file without a reason" : std::string();
    }
    // Once setParameter accepts the file, the values it leaves must be finite whether or not the
    // atom was found.
    if (!finite(lookup.charge) || !finite(lookup.radius) || !finite(lookup.epsilon))
        return "non-finite library value";
    // A miss must leave the type empty and every value at zero.
    if (!lookup.found)
        return lookup.atomType.empty() && lookup.charge == 0.0 && lookup.radius == 0.0 && lookup.epsilon == 0.0
                   ? std::string()
                   : "a lookup that found nothing left values behind";
    if (lookup.atomType.empty() || hasBlank(lookup.atomType)) return "atom type '" + lookup.atomType + "'";
    return {};
}

// The first byte chooses two minimiser runs; the remaining bytes are the structure. For a first
// byte of 0x25: bit 0 is set, so SD runs for 1 + ((0x25 >> 2) & 3) = 2 steps; bit 1 is clear, so
// CG then runs for 1 + ((0x25 >> 4) & 3) = 3 steps.
std::string checkRun(const std::uint8_t* data, std::size_t size, const std::string& dataDir) {
    // Empty input has no choice byte, so there is nothing to run.
    if (size == 0) return {};
    MemoryFile file(data + 1, size - 1);
    if (!file.ok()) return "memfd_create failed";
    // Read once per process, as a run does.
    static Parameter parameters;
    PreparedStructure run;
    try {
        prepareStructure(file.path(), dataDir, parameters, run);
    } catch (const Error&) {
        // Refusing the input through an Error is an accepted outcome.
        return {};
    }
    calculateEnergies(run.structure, run.lists, 1.0);
    const double initial = run.structure.totalEnergy();
    // Coordinates within a protein's reach and a finite start must stay finite:
    // the minimiser may not produce a NaN on its own.
    bool sane = reportedFinite(run.structure);
    for (const pdbRecord& r : run.structure.atoms)
        sane = sane && std::fabs(r.x) <= 1e4 && std::fabs(r.y) <= 1e4 && std::fabs(r.z) <= 1e4;
    amberFF_minimizer minimizer(run.structure, run.lists.bonds, run.lists.angles, run.lists.dihedrals,
                                run.lists.idihedrals, run.lists.nonbonds, 1.0);
    if (!minimizer.valid()) return "minimizer allocation failed";
    const unsigned pick = data[0];
    const int steps1 = 1 + static_cast<int>((pick >> 2) & 3u);
    const int steps2 = 1 + static_cast<int>((pick >> 4) & 3u);
    if (pick & 1u)
        minimizer.minEnergySD(steps1);
    else
        minimizer.minEnergyCG(steps1);
    if (pick & 2u)
        minimizer.minEnergySD(steps2);
    else
        minimizer.minEnergyCG(steps2);
    minimizer.updatePdbCoordinates(run.structure);
    calculateEnergies(run.structure, run.lists, 1.0);
    // Minimising must not change the atom count.
    if (run.structure.numAtoms != run.structure.atoms.size()) return "atom count changed";
    if (sane) {
        for (const pdbRecord& r : run.structure.atoms)
            if (!finite(r.x) || !finite(r.y) || !finite(r.z)) return "minimising made a coordinate non-finite";
        if (!reportedFinite(run.structure)) return "minimising made the reported energy non-finite";
        // The minimised function is not the reported one, so the report may rise a
        // little; a rise by orders of magnitude means atoms were driven together.
        if (run.structure.totalEnergy() > initial + 1e3 * std::max(100.0, std::fabs(initial)))
            return "minimising raised the reported energy by orders of magnitude";
    }
    return {};
}

// Returns only on success: any description aborts the process after printing it.
int verdict(const std::string& failure) {
    if (failure.empty()) return 0;
    std::fprintf(stderr, "fuzz check failed: %s\n", failure.c_str());
    std::abort();
}

// Reads the bytes as an entry. An Error of kind BadInput or NoMemory counts as a refusal; any
// other kind is a failure. Accepted entries must be non-empty with serials 1, 2, 3, ..., residue
// numbers that start at 0 or 1 and never jump by more than one, and one segment end per residue
// number up to the last.
std::string checkEntry(const std::uint8_t* data, std::size_t size, const std::string& dataDir) {
    MemoryFile file(data, size);
    if (!file.ok()) return "memfd_create failed";
    // The lambda runs once, on the first call, so later calls reuse the names read from the first
    // dataDir.
    static const NameTable names = [&dataDir] {
        NameTable t;
        t.read(dataDir + "/names.tsv");
        return t;
    }();
    pdb structure;
    EntryLayout layout;
    std::vector<std::string> notes;
    EntryOptions options;
    options.keepOthers = true;
    options.modified = {"MSE", "SEP"};  // HETATM records read into the chain too
    try {
        readEntry(file.path(), options, names, structure, layout, notes);
    } catch (const Error& e) {
        if (e.kind() != ErrorKind::BadInput && e.kind() != ErrorKind::NoMemory)
            return std::string("unexpected error kind: ") + e.what();
        return {};
    }
    if (structure.atoms.empty()) return "accepted an entry without atoms";
    if (structure.numAtoms != structure.atoms.size()) return "numAtoms differs from the records";
    unsigned previous = 0;
    for (std::size_t i = 0; i < structure.atoms.size(); ++i) {
        const pdbRecord& r = structure.atoms[i];
        if (r.serial != i + 1) return "serials do not run 1, 2, 3, ...";
        // previous starts at 0, so the first atom may carry residue number 0 or 1.
        if (r.resSeq != previous && r.resSeq != previous + 1) return "residues do not run 1, 2, 3, ...";
        previous = r.resSeq;
        if (!finite(r.x) || !finite(r.y) || !finite(r.z)) return "stored a non-finite coordinate";
    }
    if (structure.segmentEnds.size() != previous) return "segment ends differ from the residue count";
    if (!structure.startsSegment(1) || !structure.endsSegment(previous)) return "the chain ends are not segment ends";
    return {};
}

std::string checkMmcif(const std::uint8_t* data, std::size_t size, const std::string& dataDir) {
    // Puts the fuzz bytes after an mmCIF data block header, so they are read as that block's
    // contents.
    std::string text = "data_fuzz\n";
    text.append(reinterpret_cast<const char*>(data), size);
    return checkEntry(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), dataDir);
}

// Loads through the front door with default options. A non-finite start or any coordinate beyond
// 1e4 in magnitude ends the check without a finding. Otherwise three L-BFGS iterations must end on
// a finite energy no higher than the start, and producing mmCIF text must not fail.
std::string checkOptionRun(const std::uint8_t* data, std::size_t size, const std::string& dataDir) {
    MemoryFile file(data, size);
    if (!file.ok()) return "memfd_create failed";
    LoadOptions load;
    load.dataDirectory = dataDir;
    try {
        Structure s(file.path(), load);
        const Energies start = s.energies();
        if (!finite(start.total)) return {};
        for (const double v : s.coordinates())
            if (std::fabs(v) > 1e4) return {};
        MinimizeSettings m;
        m.phases = {{Method::LBFGS, 3}};
        s.minimize(m);
        const double end = s.energies().total;
        if (!finite(end)) return "minimisation ended on a non-finite energy";
        if (end > start.total) return "minimisation raised the energy";
        (void)s.mmcifText("fuzz");
    } catch (const Error& e) {
        // Other Error kinds count as refusals; an Output error is a failure because this check
        // writes no file.
        if (e.kind() == ErrorKind::Output) return std::string("output error without output: ") + e.what();
    }
    return {};
}

}  // namespace fuzzing
