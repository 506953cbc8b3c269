/*
 * Stores non-bonded pairs compactly as runs, where each run pairs one atom1 with a consecutive
 * range of atom2 serials that share one 1-4 flag and one A and B coefficient. push_back and
 * appendRange extend the last run when they can, and count tracks the number of pairs. removePairs
 * splits runs around the excluded pairs. Before parameterisation the coefficients come from the
 * runs; after it, from a class table. The iterator expands the runs back into single NonBond
 * values.
 */
#include "protmin/topology/terms.h"

#include <algorithm>
#include <bit>
#include <map>

namespace protmin {

namespace {

// Runs merge only on bitwise-equal coefficients: a run must give every pair exactly
// what it was appended with (0.0 and -0.0 included).
bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

bool NonBondList::Coefficients::pair(unsigned atom1, unsigned atom2, double& a, double& b) const {
    // Serial 0 or a serial beyond the class table yields zero coefficients and false.
    if (atom1 == 0 || atom2 == 0 || atom1 > classOf.size() || atom2 > classOf.size()) {
        a = b = 0.0;
        return false;
    }
    // Looks up a row-major classes by classes matrix: with 3 classes, atom1 in class 2 and atom2
    // in class 1 give k = 2*3+1 = 7.
    const std::size_t k = static_cast<std::size_t>(classOf[atom1 - 1]) * classes + classOf[atom2 - 1];
    a = A[k];
    b = B[k];
    return true;
}

NonBondList::NonBondList(std::initializer_list<NonBond> pairs) {
    for (const NonBond& p : pairs) push_back(p);
}

void NonBondList::push_back(const NonBond& pair) {
    if (!runList.empty()) {
        Run& r = runList.back();
        // The ~0u check keeps last+1 from wrapping to 0. For example, run (5, 6..8) plus pair (5,
        // 9) with identical coefficients becomes run 6..9.
        if (r.atom1 == pair.atom1 && r.is14 == pair.is14 && r.last != ~0u && pair.atom2 == r.last + 1 &&
            sameBits(r.A, pair.A) && sameBits(r.B, pair.B)) {
            ++r.last;
            ++count;
            return;
        }
    }
    runList.push_back(Run{pair.atom1, pair.atom2, pair.atom2, pair.is14, pair.A, pair.B});
    ++count;
}

void NonBondList::appendRange(unsigned atom1, unsigned first, unsigned last) {
    if (last < first) return;
    if (!runList.empty()) {
        Run& r = runList.back();
        // Appended pairs carry +0.0 coefficients, so only a non-1-4 run with bitwise +0.0
        // coefficients can absorb them.
        if (r.atom1 == atom1 && !r.is14 && r.last != ~0u && first == r.last + 1 && sameBits(r.A, 0.0) &&
            sameBits(r.B, 0.0)) {
            r.last = last;
            count += static_cast<std::size_t>(last) - first + 1;
            return;
        }
    }
    runList.push_back(Run{atom1, first, last, false, 0.0, 0.0});
    count += static_cast<std::size_t>(last) - first + 1;
}

void NonBondList::removePairs(std::vector<std::pair<unsigned, unsigned>> pairs) {
    // Each pair is removed in both orientations; sort and unique then drop duplicate partners.
    std::map<unsigned, std::vector<unsigned>> partners;
    for (const auto& [a, b] : pairs) {
        partners[a].push_back(b);
        partners[b].push_back(a);
    }
    for (auto& [atom, list] : partners) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    std::vector<Run> kept;
    kept.reserve(runList.size() + pairs.size());
    count = 0;
    for (const Run& r : runList) {
        Run piece = r;
        if (const auto it = partners.find(r.atom1); it != partners.end()) {
            // Partners ascend, so the run is cut from the left: run 3..9 with partners 5 and 7
            // keeps 3..4, 6..6 and 8..9.
            for (unsigned j : it->second) {
                if (j < piece.first || j > piece.last) continue;
                if (j > piece.first) {
                    Run before = piece;
                    before.last = j - 1;
                    count += before.size();
                    kept.push_back(before);
                }
                if (j == piece.last) {
                    // first > last marks the remainder as empty.
                    piece.last = 0;
                    piece.first = 1;  // empty
                    break;
                }
                piece.first = j + 1;
            }
        }
        if (piece.first <= piece.last) {
            count += piece.size();
            kept.push_back(piece);
        }
    }
    runList = std::move(kept);
}

void NonBondList::clear() {
    runList.clear();
    count = 0;
    coefficients = Coefficients{};
    parameterised = false;
}

NonBond NonBondList::back() const {
    // Reports the last run's final pair and expects a non-empty list.
    const Run& r = runList.back();
    NonBond p;
    p.atom1 = r.atom1;
    p.atom2 = r.last;
    p.is14 = r.is14;
    pairCoefficients(r, r.last, p.A, p.B);
    return p;
}

void NonBondList::pairCoefficients(const Run& run, unsigned atom2, double& A, double& B) const {
    // Once parameterised, the stored run values are ignored in favour of the class table.
    if (parameterised) {
        coefficients.pair(run.atom1, atom2, A, B);
    } else {
        A = run.A;
        B = run.B;
    }
}

NonBondList::const_iterator::const_iterator(const NonBondList* owner, std::size_t at) : list(owner), run(at) {
    load();
}

void NonBondList::const_iterator::load() {
    if (list == nullptr || run >= list->runList.size()) {
        // atom2 0 marks the end position past the last run.
        atom2 = 0;
        return;
    }
    atom2 = list->runList[run].first;
    const Run& r = list->runList[run];
    current.atom1 = r.atom1;
    current.atom2 = atom2;
    current.is14 = r.is14;
    list->pairCoefficients(r, atom2, current.A, current.B);
}

NonBondList::const_iterator& NonBondList::const_iterator::operator++() {
    const Run& r = list->runList[run];
    // Steps through the current run's range, then moves to the first pair of the next run.
    if (atom2 < r.last) {
        ++atom2;
        current.atom2 = atom2;
        list->pairCoefficients(r, atom2, current.A, current.B);
    } else {
        ++run;
        load();
    }
    return *this;
}

}  // namespace protmin
