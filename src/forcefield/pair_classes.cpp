/*
 * Builds a per-class table of pair parameters: atoms whose keys are equal share a class, and the
 * pair callback fills the A and B entries once for each ordered pair of class representatives. The
 * arrays are square with side stride and are indexed through at().
 */
#include "protmin/forcefield/pair_classes.h"

#include <bit>
#include <map>

#include "kernels/pairkernel.h"

namespace protmin {

// Compares doubles by their bit pattern, so the keys match exactly; 0.0 and -0.0, for example,
// give different bits and therefore different classes.
PairClassKey::value_type keyBits(double v) { return std::bit_cast<std::uint64_t>(v); }

PairClassTable buildPairClassTable(int atoms, const std::function<PairClassKey(int)>& key,
                                   const std::function<void(int, int, double&, double&)>& pair,
                                   PairTableLayout layout) {
    PairClassTable t;
    std::map<PairClassKey, int> classes;
    std::vector<int> representative;
    t.classOf.assign(static_cast<std::size_t>(atoms), 0);
    for (int i = 0; i < atoms; ++i) {
        // A repeated key returns its existing class. A new key takes the current count of
        // representatives, so classes are numbered in order of first appearance: keys a, b, a give
        // classOf 0, 1, 0 with representatives 0 and 1.
        const auto [it, added] = classes.emplace(key(i), static_cast<int>(representative.size()));
        if (added) representative.push_back(i);
        t.classOf[i] = it->second;
    }
    t.classes = static_cast<int>(representative.size());
    // With the Kernel layout the side is pairTableStride(classes), and any padding entries stay
    // 0.0.
    t.stride = layout == PairTableLayout::Kernel ? pairTableStride(t.classes) : t.classes;
    t.A.assign(static_cast<std::size_t>(t.stride) * static_cast<std::size_t>(t.stride), 0.0);
    t.B.assign(t.A.size(), 0.0);
    for (int a = 0; a < t.classes; ++a)
        for (int b = 0; b < t.classes; ++b) pair(representative[a], representative[b], t.A[t.at(a, b)], t.B[t.at(a, b)]);
    return t;
}

}  // namespace protmin
