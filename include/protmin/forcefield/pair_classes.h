// Pair coefficients by atom class. Atoms whose keys (bit patterns of what their
// pair coefficients depend on) are equal combine alike, so one evaluation of the
// pair function per pair of classes gives every pair's A and B. The objectives'
// kernel tables and the reported energy's coefficients are all built here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace protmin {

struct PairClassTable {
    std::vector<std::int64_t> classOf;  // per atom; -1: no class (coefficients 0)
    int classes = 0;
    int stride = 0;             // row length of A and B
    std::vector<double> A, B;   // A[ci * stride + cj], likewise B; padding holds 0
    std::size_t at(std::int64_t ci, std::int64_t cj) const {
        return static_cast<std::size_t>(ci) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(cj);
    }
};

using PairClassKey = std::array<std::uint64_t, 3>;

// Rows padded for the pair kernels, or just as long as there are classes.
enum class PairTableLayout { Kernel, Dense };

// Classes of atoms 0 .. atoms - 1 by key(atom), numbered in order of first
// appearance; A and B of classes (a, b) from pair(first atom of a, first atom of
// b, A, B), pairs taken row by row.
PairClassTable buildPairClassTable(int atoms, const std::function<PairClassKey(int)>& key,
                                   const std::function<void(int, int, double&, double&)>& pair,
                                   PairTableLayout layout = PairTableLayout::Kernel);

// Bits of a double, for keys.
PairClassKey::value_type keyBits(double v);

}  // namespace protmin
