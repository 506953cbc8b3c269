// Clash counting between residues and randomised clash removal by torsion turns.
// Residue numbers in pair lists are 1-based; residue k lives at residues[k - 1].
#include "protmin/toolkit/clash.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "protmin/topology/disulfide.h"
#include "protmin/core/error.h"
#include "protmin/core/random.h"
#include "protmin/core/message.h"

namespace protmin {

// Seed for the forms that take no stream. processDraw pairs it with the process-wide stream, and
// each draw updates it through ClashDraw's reference.
std::int32_t ran = -5;

namespace {

// A pair clashes when the two radii overlap by more than this. C and O (1.7 + 1.4 = 3.1) clash at
// 2.85 apart (overlap 0.25) but not at 2.95 (overlap 0.15).
constexpr double CLASH_TOLERANCE = 0.2;  // angstrom

enum class AtomClass { Any, Side, Main };

// A name that starts with a digit counts as hydrogen, as does one that starts with H.
bool isHydrogen(const pdbRecord& r) {
    const char c = r.atomName.empty() ? '\0' : r.atomName[0];
    return (c >= '0' && c <= '9') || c == 'H';
}

// Hydrogens belong to no class, so no count ever includes them.
bool inClass(const pdbRecord& r, AtomClass cls) {
    if (isHydrogen(r)) return false;
    switch (cls) {
    case AtomClass::Any: return true;
    case AtomClass::Main: return r.mainChain;
    case AtomClass::Side: return !r.mainChain;
    }
    return false;
}

// Element radius (angstrom) from the first character of the stored name. An
// unknown element is an error of the caller's structure.
double getAtomRadius(const pdbRecord& r) {
    // countPairs calls this only for atoms inClass accepted, so its digit and H cases are never
    // reached from there. Only names starting with C, N, O or S pass; any other first letter
    // throws.
    const char c = r.atomName.empty() ? '\0' : r.atomName[0];
    if (c >= '0' && c <= '9') return 1.0;
    switch (c) {
    case 'C': return 1.7;
    case 'H': return 1.0;
    case 'N': return 1.5;
    case 'O': return 1.4;
    case 'S': return 1.8;
    default: break;
    }
    throw protmin::Error(protmin::ErrorKind::BadInput, "getAtomRadius, shouldn't have come to this pt");
}

// SG of a residue, 0 when it has none.
unsigned sulphurOf(const residue& r, const pdb& structure) {
    // The serial range is clamped to the records present and starts at 1, so neither an empty nor
    // an overlong residue reads outside atoms.
    const unsigned last = std::min(r.lastAtom, static_cast<unsigned>(structure.atoms.size()));
    for (unsigned s = std::max(r.firstAtom, 1u); s <= last; ++s)
        if (structure.atoms[s - 1].getAtomName() == "SG") return s;
    return 0;
}

// Two cystines joined by their S-S bond: the atoms the bond joins, and each
// sulphur with the other's CB, are bonded neighbours, not a clash.
bool bridged(const residue& one, const residue& other, const pdb& structure) {
    // True only for two distinct CYX residues whose SG atoms are at most kDisulfideBondLength
    // apart. A residue without SG never bridges.
    if (one.resName != "CYX" || other.resName != "CYX" || &one == &other) return false;
    const unsigned s1 = sulphurOf(one, structure), s2 = sulphurOf(other, structure);
    if (s1 == 0 || s2 == 0) return false;
    const pdbRecord &a = structure.atoms[s1 - 1], &b = structure.atoms[s2 - 1];
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z) <= kDisulfideBondLength;
}

// The names are compared in either order, so SG-CB is skipped whichever residue holds the CB.
bool bridgeNeighbours(const pdbRecord& r1, const pdbRecord& r2) {
    const std::string n1 = r1.getAtomName(), n2 = r2.getAtomName();
    return (n1 == "SG" && (n2 == "SG" || n2 == "CB")) || (n2 == "SG" && n1 == "CB");
}

// Counts clashing pairs between class `a` atoms of `one` and class `b` atoms of
// `other`; stops at the first when firstOnly.
unsigned countPairs(const residue& one, const residue& other, const pdb& structure, AtomClass a,
                    AtomClass b, bool firstOnly) {
    // Checks every class-a atom of one against every class-b atom of other. The order matters, so
    // SM and MS are different counts. A bridged pair of cystines skips only its SG-SG and SG-CB
    // pairs.
    const unsigned records = static_cast<unsigned>(structure.atoms.size());
    const unsigned last1 = std::min(one.lastAtom, records);
    const unsigned last2 = std::min(other.lastAtom, records);
    const bool cystine = bridged(one, other, structure);
    unsigned count = 0;
    for (unsigned s1 = std::max(one.firstAtom, 1u); s1 <= last1; ++s1) {
        const pdbRecord& r1 = structure.atoms[s1 - 1];
        if (!inClass(r1, a)) continue;
        for (unsigned s2 = std::max(other.firstAtom, 1u); s2 <= last2; ++s2) {
            const pdbRecord& r2 = structure.atoms[s2 - 1];
            if (!inClass(r2, b)) continue;
            if (cystine && bridgeNeighbours(r1, r2)) continue;
            const double dx = r2.x - r1.x, dy = r2.y - r1.y, dz = r2.z - r1.z;
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            const double radius1 = getAtomRadius(r1);
            const double radius2 = getAtomRadius(r2);
            if (radius1 + radius2 - d > CLASH_TOLERANCE) {
                ++count;
                if (firstOnly) return count;
            }
        }
    }
    return count;
}

// Which residue pairs a structure-wide count visits and what it counts per pair.
enum class PairKind { All, Total, SS, SM, MS, MM };

// neighbours is true when the residues are consecutive in the array; only the Total kind looks at
// it.
unsigned countPair(PairKind kind, const residue& r1, const residue& r2, const pdb& structure,
                   bool neighbours) {
    switch (kind) {
    case PairKind::All: return r1.countClashAll(r2, structure);
    case PairKind::SS: return r1.countClashSS(r2, structure);
    case PairKind::SM: return r1.countClashSM(r2, structure);
    case PairKind::MS: return r1.countClashMS(r2, structure);
    case PairKind::MM: return r1.countClashMM(r2, structure);
    case PairKind::Total:
        // Bonded neighbours: only their side chains can meaningfully clash.
        if (neighbours) return r1.countClashSS(r2, structure);
        return r1.countClashMM(r2, structure) + r1.countClashMS(r2, structure) +
               r1.countClashSM(r2, structure) + r1.countClashSS(r2, structure);
    }
    return 0;
}

// The residue count comes from the last record, exactly as the array of residues
// was built (residueCount), so residues[0 .. n-1] is never overrun.
unsigned sumClashes(PairKind kind, const pdb& structure, residue* residues, ClashPairs pairs,
                    unsigned* count) {
    // Visits each residue pair i<j once: Total and SS include consecutive residues (gap 1), and
    // the other kinds start two apart. With 4 residues and gap 2 that is (1,3), (1,4) and (2,4) in
    // 1-based numbers. total counts every clash, but at most MAX_CLASH_PAIRS pairs are listed, and
    // *count gets the number listed.
    const unsigned n = residueCount(structure);
    const unsigned gap = (kind == PairKind::Total || kind == PairKind::SS) ? 1 : 2;
    unsigned total = 0, filled = 0;
    for (unsigned i = 0; i < n; ++i) {
        for (unsigned j = i + gap; j < n; ++j) {
            const unsigned c = countPair(kind, residues[i], residues[j], structure, j == i + 1);
            total += c;
            if (c != 0 && pairs != nullptr && filled < MAX_CLASH_PAIRS) {
                pairs[filled][0] = i + 1;
                pairs[filled][1] = j + 1;
                ++filled;
            }
        }
    }
    if (count != nullptr) *count = filled;
    return total;
}

// Where a move's numbers come from: the caller's stream, or for the forms without
// one the process-wide table with the seed `ran`.
struct ClashDraw {
    // Holds the seed by reference, so every draw advances it for the next move.
    RandomStream& stream;
    std::int32_t& seed;
    double operator()() const { return stream.draw(seed); }
};

ClashDraw processDraw() { return {processRandomStream(), ran}; }
ClashDraw streamDraw(RandomStream& stream) { return {stream, stream.seed}; }

// Gives a chi1 turn that is a multiple of 60 degrees: a draw of 0.45 gives int(2.25) = 2, so 180
// degrees.
int rotamerStep(const ClashDraw& draw) { return 60 * (1 + static_cast<int>(5.0 * draw())); }

// Residues strictly between a and b free to turn (0-based indices).
std::vector<unsigned> flexibleBetween(unsigned a, unsigned b, const residue* residues) {
    // a and b are 1-based. With a=3 and b=7 it checks residues 4, 5 and 6, which are indices 3, 4
    // and 5, keeping those whose ssCode is L.
    std::vector<unsigned> flexible;
    for (unsigned k = a + 1; k < b; ++k)
        if (residues[k - 1].ssCode == 'L') flexible.push_back(k - 1);
    return flexible;
}

// phiMove turns phi; otherwise psi is turned.
void turnBackbone(const residue& res, pdb& structure, bool phiMove, double angle) {
    if (phiMove)
        res.rotatePhi(structure, angle);
    else
        res.rotatePsi(structure, angle);
}

// Side-chain residue s against the main chain across (a, b); see removeClashSM.
void removeClashSide(unsigned a, unsigned b, unsigned s, residue* residues, pdb& structure,
                     const ClashDraw& draw) {
    // With flexible residues a coin flip picks a backbone or a side-chain move; without them the
    // side chain is tried. A side-chain move turns chi1 of s by a rotamer step. If s has no chi
    // angles it falls through to a backbone turn, and with no flexible residue either, nothing
    // moves. A backbone turn is 11 x draw - 5 degrees, so a draw of 0.5 gives 0.5. The number and
    // order of draws decide the outcome for a given seed.
    const std::vector<unsigned> flexible = flexibleBetween(a, b, residues);
    bool backbone = false;
    if (!flexible.empty()) backbone = static_cast<int>(2.0 * draw()) == 0;
    if (!backbone) {
        const int angle = rotamerStep(draw);
        if (residues[s - 1].numChi > 0) {
            residues[s - 1].rotateChi1(structure, angle);
            return;
        }
        if (flexible.empty()) return;
    }
    const double angle = 11.0 * draw() - 5.0;
    const auto pick = static_cast<std::size_t>(draw() * flexible.size());
    const bool phiMove = static_cast<int>(2.0 * draw()) == 1;
    turnBackbone(residues[flexible[pick]], structure, phiMove, angle);
}

// The moves take residue numbers of the structure, a < b; anything else (which no
// pair list holds) moves nothing and draws nothing.
bool isResiduePair(unsigned a, unsigned b, const pdb& structure) {
    // b is checked against the residue count from the records, the same count sumClashes uses.
    return a >= 1 && a < b && b <= residueCount(structure);
}

// which is reset before the check, so the caller reads 0 even when nothing moved. Otherwise 1
// means residue b was turned and 0 means residue a.
void moveSS(unsigned a, unsigned b, residue* residues, pdb& structure, short& which, const ClashDraw& draw) {
    which = 0;
    if (!isResiduePair(a, b, structure)) return;
    which = static_cast<short>(2.0 * draw());
    const int angle = rotamerStep(draw);
    residues[(which == 1 ? b : a) - 1].rotateChi1(structure, angle);
}

// In an SM pair, a's side chain meets b's main chain, so a is the residue whose side chain moves;
// moveMS moves b's.
void moveSM(unsigned a, unsigned b, residue* residues, pdb& structure, const ClashDraw& draw) {
    if (!isResiduePair(a, b, structure)) return;
    removeClashSide(a, b, a, residues, structure, draw);
}

void moveMS(unsigned a, unsigned b, residue* residues, pdb& structure, const ClashDraw& draw) {
    if (!isResiduePair(a, b, structure)) return;
    removeClashSide(a, b, b, residues, structure, draw);
}

// Only a backbone turn between the two residues can help, so nothing moves without a flexible
// residue. The draws come in the order pick, phi or psi, angle, which differs from
// removeClashSide.
void moveMM(unsigned a, unsigned b, residue* residues, pdb& structure, const ClashDraw& draw) {
    if (!isResiduePair(a, b, structure)) return;
    const std::vector<unsigned> flexible = flexibleBetween(a, b, residues);
    if (flexible.empty()) return;
    const auto pick = static_cast<std::size_t>(draw() * flexible.size());
    const bool phiMove = static_cast<int>(2.0 * draw()) == 1;
    const double angle = 11.0 * draw() - 5.0;
    turnBackbone(residues[flexible[pick]], structure, phiMove, angle);
}

enum class Removal { SS, SM, MS, MM };

// MM passes are judged by main-main clashes only; the other passes by the all-atom count.
unsigned score(Removal kind, pdb& structure, residue* residues) {
    if (kind == Removal::MM) {
        unsigned pairs[MAX_CLASH_PAIRS][2];
        unsigned count = 0;
        return totalClashMM(structure, residues, pairs, count);
    }
    return countClashAll(residues, structure);
}

// Returns the number of pairs listed, at most MAX_CLASH_PAIRS.
unsigned listPairs(Removal kind, const pdb& structure, residue* residues, ClashPairs pairs) {
    unsigned count = 0;
    switch (kind) {
    case Removal::SS: totalClashSS(structure, residues, pairs, count); break;
    case Removal::SM: totalClashSM(structure, residues, pairs, count); break;
    case Removal::MS: totalClashMS(structure, residues, pairs, count); break;
    case Removal::MM: totalClashMM(structure, residues, pairs, count); break;
    }
    return count;
}

// Up to 100 moves on a working copy; a move is kept when the score does not grow
// (ties accepted) and undone otherwise, by copying only the atoms it could move.
void refine(Removal kind, pdb& structure, residue* residues, const ClashDraw& draw) {
    // Moves are made on `work`, while structure holds the last accepted state. Pairs are listed
    // again from work before each move, and a draw picks one. The copied range runs from residue
    // a's first atom to the last record, since a backbone turn can move everything after it; an SS
    // move narrows it to the turned residue. Accepting copies work into structure, and rejecting
    // copies structure back into work, so the two agree after every move.
    constexpr int MAX_MOVES = 100;
    pdb work = structure;
    unsigned best = score(kind, structure, residues);
    const unsigned lastSerial = static_cast<unsigned>(structure.atoms.size());
    unsigned pairs[MAX_CLASH_PAIRS][2];
    for (int move = 0; move < MAX_MOVES; ++move) {
        const unsigned count = listPairs(kind, work, residues, pairs);
        if (count == 0) break;
        const auto entry = static_cast<unsigned>(draw() * count);
        const unsigned a = pairs[entry][0], b = pairs[entry][1];
        unsigned first = residues[a - 1].firstAtom, last = lastSerial;
        switch (kind) {
        case Removal::SS: {
            short which = 0;
            moveSS(a, b, residues, work, which, draw);
            const residue& turned = residues[(which == 1 ? b : a) - 1];
            first = turned.firstAtom;
            last = turned.lastAtom;
            break;
        }
        case Removal::SM: moveSM(a, b, residues, work, draw); break;
        case Removal::MS: moveMS(a, b, residues, work, draw); break;
        case Removal::MM: moveMM(a, b, residues, work, draw); break;
        }
        const unsigned now = score(kind, work, residues);
        if (now <= best) {
            best = now;
            copyCoordinates(work, structure, first, last);
        } else {
            copyCoordinates(structure, work, first, last);
        }
    }
}

}  // namespace

// The first letter is this residue's class and the second the other's: countClashSM counts this
// side chain against other's main chain. The isClashing forms stop at the first clashing pair.
unsigned residue::countClashAll(const residue& other, const pdb& structure) const {
    return countPairs(*this, other, structure, AtomClass::Any, AtomClass::Any, false);
}
unsigned residue::countClashSS(const residue& other, const pdb& structure) const {
    return countPairs(*this, other, structure, AtomClass::Side, AtomClass::Side, false);
}
unsigned residue::countClashSM(const residue& other, const pdb& structure) const {
    return countPairs(*this, other, structure, AtomClass::Side, AtomClass::Main, false);
}
unsigned residue::countClashMS(const residue& other, const pdb& structure) const {
    return countPairs(*this, other, structure, AtomClass::Main, AtomClass::Side, false);
}
unsigned residue::countClashMM(const residue& other, const pdb& structure) const {
    return countPairs(*this, other, structure, AtomClass::Main, AtomClass::Main, false);
}
bool residue::isClashingSS(const residue& other, const pdb& structure) const {
    return countPairs(*this, other, structure, AtomClass::Side, AtomClass::Side, true) != 0;
}
bool residue::isClashingSM(const residue& other, const pdb& structure) const {
    return countPairs(*this, other, structure, AtomClass::Side, AtomClass::Main, true) != 0;
}
bool residue::isClashingMS(const residue& other, const pdb& structure) const {
    return countPairs(*this, other, structure, AtomClass::Main, AtomClass::Side, true) != 0;
}
bool residue::isClashingMM(const residue& other, const pdb& structure) const {
    return countPairs(*this, other, structure, AtomClass::Main, AtomClass::Main, true) != 0;
}

// Counts every heavy-atom clash between residues at least two apart; consecutive residues are not
// compared.
unsigned countClashAll(residue* residues, pdb& structure) {
    return sumClashes(PairKind::All, structure, residues, nullptr, nullptr);
}
// totalClash sums all four class pairings for residues two or more apart, and only side-side for
// consecutive residues.
unsigned totalClash(const pdb& structure, residue* residues, ClashPairs pairs, unsigned& count) {
    return sumClashes(PairKind::Total, structure, residues, pairs, &count);
}
unsigned totalClashSS(const pdb& structure, residue* residues, ClashPairs pairs, unsigned& count) {
    return sumClashes(PairKind::SS, structure, residues, pairs, &count);
}
unsigned totalClashSM(const pdb& structure, residue* residues, ClashPairs pairs, unsigned& count) {
    return sumClashes(PairKind::SM, structure, residues, pairs, &count);
}
unsigned totalClashMS(const pdb& structure, residue* residues, ClashPairs pairs, unsigned& count) {
    return sumClashes(PairKind::MS, structure, residues, pairs, &count);
}
unsigned totalClashMM(const pdb& structure, residue* residues, ClashPairs pairs, unsigned& count) {
    return sumClashes(PairKind::MM, structure, residues, pairs, &count);
}

// Only prints the two counts.
void countClashes(pdb& structure, residue* residues) {
    unsigned pairs[MAX_CLASH_PAIRS][2];
    unsigned count = 0;
    const unsigned mainMain = totalClashMM(structure, residues, pairs, count);
    const unsigned all = countClashAll(residues, structure);
    messagef("Initial All Clash = %u   Only main main  clash %u\n", all, mainMain);
}

// These forms draw from the process-wide stream with the seed ran.
void removeClashSS(unsigned a, unsigned b, residue* residues, pdb& structure, short& which) {
    moveSS(a, b, residues, structure, which, processDraw());
}
void removeClashSM(unsigned a, unsigned b, residue* residues, pdb& structure) {
    moveSM(a, b, residues, structure, processDraw());
}
void removeClashMS(unsigned a, unsigned b, residue* residues, pdb& structure) {
    moveMS(a, b, residues, structure, processDraw());
}
void removeClashMM(unsigned a, unsigned b, residue* residues, pdb& structure) {
    moveMM(a, b, residues, structure, processDraw());
}
// These forms draw from the given stream and advance its own seed.
void removeClashSS(unsigned a, unsigned b, residue* residues, pdb& structure, short& which, RandomStream& stream) {
    moveSS(a, b, residues, structure, which, streamDraw(stream));
}
void removeClashSM(unsigned a, unsigned b, residue* residues, pdb& structure, RandomStream& stream) {
    moveSM(a, b, residues, structure, streamDraw(stream));
}
void removeClashMS(unsigned a, unsigned b, residue* residues, pdb& structure, RandomStream& stream) {
    moveMS(a, b, residues, structure, streamDraw(stream));
}
void removeClashMM(unsigned a, unsigned b, residue* residues, pdb& structure, RandomStream& stream) {
    moveMM(a, b, residues, structure, streamDraw(stream));
}

// Each runs refine's up to 100 moves of one kind.
void clashRemovalSS(pdb& structure, residue* residues) { refine(Removal::SS, structure, residues, processDraw()); }
void clashRemovalSM(pdb& structure, residue* residues) { refine(Removal::SM, structure, residues, processDraw()); }
void clashRemovalMS(pdb& structure, residue* residues) { refine(Removal::MS, structure, residues, processDraw()); }
void clashRemovalMM(pdb& structure, residue* residues) { refine(Removal::MM, structure, residues, processDraw()); }
void clashRemovalSS(pdb& structure, residue* residues, RandomStream& stream) {
    refine(Removal::SS, structure, residues, streamDraw(stream));
}
void clashRemovalSM(pdb& structure, residue* residues, RandomStream& stream) {
    refine(Removal::SM, structure, residues, streamDraw(stream));
}
void clashRemovalMS(pdb& structure, residue* residues, RandomStream& stream) {
    refine(Removal::MS, structure, residues, streamDraw(stream));
}
void clashRemovalMM(pdb& structure, residue* residues, RandomStream& stream) {
    refine(Removal::MM, structure, residues, streamDraw(stream));
}

// Runs main-main first, then main-side, then side-main; no side-side pass runs here.
void clashRemoval(pdb& structure, residue* residues) {
    clashRemovalMM(structure, residues);
    clashRemovalMS(structure, residues);
    clashRemovalSM(structure, residues);
}

// The same passes in the same order, drawing from the caller's stream.
void clashRemoval(pdb& structure, residue* residues, RandomStream& stream) {
    clashRemovalMM(structure, residues, stream);
    clashRemovalMS(structure, residues, stream);
    clashRemovalSM(structure, residues, stream);
}

}  // namespace protmin
