// Every pair kernel this CPU runs, in both pair forms (1/r^2 and 1/r
// electrostatics), against a pair-by-pair sum in long double, over a table of
// segment shapes, and the run-time choice of kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kernels/pairkernel.h"

using namespace protmin;

namespace {

// Forty atoms in a 10 A box, some classes and charges, atom 30 on top of atom 5
// (a zero distance inside some ranges), and a class table with its columns.
struct Scene {
    static constexpr int kAtoms = 40;
    std::vector<double> x, y, z, q;
    std::vector<std::int64_t> cls;
    int classes = 0, stride = 0;
    std::vector<double> A, B, columnA, columnB;

    explicit Scene(int classCount) : classes(classCount), stride(pairTableStride(classCount)) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> coordinate(0.0, 10.0), unit(0.0, 1.0);
        for (int k = 0; k < kAtoms; ++k) {
            x.push_back(coordinate(rng)), y.push_back(coordinate(rng)), z.push_back(coordinate(rng));
            q.push_back(unit(rng) - 0.5);
            cls.push_back(k * 7 % classes);
        }
        x[30] = x[5], y[30] = y[5], z[30] = z[5];
        A.assign(static_cast<std::size_t>(stride) * stride, 0.0);
        B.assign(A.size(), 0.0);
        for (int a = 0; a < classes; ++a)
            for (int b = 0; b < classes; ++b) {
                A[a * stride + b] = 1e5 * (1.0 + unit(rng));
                B[a * stride + b] = 5e2 * (1.0 + unit(rng));
            }
        columnA.resize(static_cast<std::size_t>(classes) * kAtoms);
        columnB.resize(columnA.size());
        fillPairColumns(table(false), cls.data(), kAtoms, columnA.data(), columnB.data());
    }
    PairAtoms atoms() const { return PairAtoms{x.data(), y.data(), z.data(), q.data(), cls.data()}; }
    PairTable table(bool columns) const {
        PairTable t{A.data(), B.data(), classes, stride, 332.0};
        if (columns) t.columnA = columnA.data(), t.columnB = columnB.data(), t.columnStride = kAtoms;
        return t;
    }
};

// The segments' energy and gradient pair by pair, with the sums of magnitudes
// that bound their rounding.
struct Expected {
    long double energy = 0, energyScale = 0;
    std::vector<long double> g, gScale;
};

// coulomb: the reported pair's electrostatics, qq / r, instead of qq / r^2.
Expected pairByPair(const Scene& s, const std::vector<PairSegment>& segments, bool coulomb) {
    Expected out;
    out.g.assign(3 * Scene::kAtoms, 0.0L);
    out.gScale.assign(3 * Scene::kAtoms, 0.0L);
    const double* xyz[3] = {s.x.data(), s.y.data(), s.z.data()};
    for (const PairSegment& seg : segments)
        for (int i = seg.i; i < seg.i + seg.rows; ++i)
            for (int j = seg.first; j <= seg.last; ++j) {
                long double d[3], r2 = 0;
                for (int c = 0; c < 3; ++c) d[c] = static_cast<long double>(xyz[c][j]) - xyz[c][i], r2 += d[c] * d[c];
                if (r2 == 0) continue;
                const long double w2 = 1 / r2, w6 = w2 * w2 * w2, we = coulomb ? std::sqrt(w2) : w2;
                const std::size_t k = static_cast<std::size_t>(s.cls[i]) * s.stride + s.cls[j];
                const long double ea = s.A[k] * w6 * w6, eb = s.B[k] * w6, ee = 332.0L * s.q[i] * s.q[j] * we;
                out.energy += ea - eb + ee;
                out.energyScale += std::fabs(ea) + std::fabs(eb) + std::fabs(ee);
                const long double ke = coulomb ? 1 : 2;
                const long double f = (-12 * ea + 6 * eb - ke * ee) * w2;
                const long double fScale = (12 * std::fabs(ea) + 6 * std::fabs(eb) + ke * std::fabs(ee)) * w2;
                for (int c = 0; c < 3; ++c) {
                    out.g[3 * j + c] += f * d[c];
                    out.g[3 * i + c] -= f * d[c];
                    out.gScale[3 * j + c] += fScale * std::fabs(d[c]);
                    out.gScale[3 * i + c] += fScale * std::fabs(d[c]);
                }
            }
    return out;
}

// Runs one list of segments through a kernel (energy alone, then energy and
// gradient into buffers that start at the lowest atom named and already hold 0.5)
// and checks both against the pair-by-pair sums.
void check(const PairKernel& kernel, const Scene& s, bool columns, const std::vector<PairSegment>& segments,
           const std::string& name, bool coulomb) {
    const std::string what = name + (coulomb ? ", 1/r" : ", 1/r^2");
    const Expected want = pairByPair(s, segments, coulomb);
    const auto energy = coulomb ? kernel.coulombEnergy : kernel.energy;
    const auto gradient = coulomb ? kernel.coulombGradient : kernel.gradient;
    const PairAtoms atoms = s.atoms();
    const PairTable table = s.table(columns);
    const double tolerance = 1e-14 * static_cast<double>(want.energyScale);
    EXPECT_NEAR(energy(atoms, table, segments.data(), segments.size()), static_cast<double>(want.energy),
                tolerance)
        << what;
    int kOffset = Scene::kAtoms;
    for (const PairSegment& seg : segments) kOffset = std::min({kOffset, seg.i, seg.first});
    const int span = Scene::kAtoms - kOffset;
    std::vector<double> g(3 * static_cast<std::size_t>(span), 0.5);
    EXPECT_NEAR(gradient(atoms, table, segments.data(), segments.size(), g.data(), g.data() + span,
                                g.data() + 2 * span, kOffset),
                static_cast<double>(want.energy), tolerance)
        << what;
    for (int k = kOffset; k < Scene::kAtoms; ++k)
        for (int c = 0; c < 3; ++c) {
            const double got = g[c * span + (k - kOffset)] - 0.5;
            ASSERT_NEAR(got, static_cast<double>(want.g[3 * k + c]), 1e-13 * static_cast<double>(want.gScale[3 * k + c]) + 1e-15)
                << what << ", atom " << k << " component " << c;
        }
}

std::vector<const PairKernel*> kernels() {
    std::vector<const PairKernel*> out;
    for (int k = 0; k < pairKernelCount(); ++k) out.push_back(pairKernelAt(k));
    return out;
}

// Rows 1-8 starting at atom 3, each paired with a range of 1-17 atoms that starts
// at one of eight alignments past the rows, whole or with one atom left out (a gap
// at each position, as exclusions make). Rows are given as one segment per range
// gap side; single rows so split are two segments of the same atom, which the
// kernels take in one pass.
TEST(PairKernels, SegmentShapesMatchPairByPairSums) {
    for (const PairKernel* kernel : kernels())
        for (int classes : {5, 16, 20})
            for (bool columns : {false, true}) {
                if (columns && classes > 16) continue;  // columns are made for small tables only
                const Scene s(classes);
                for (int rows = 1; rows <= 8; ++rows)
                    for (int length = 1; length <= 17; ++length)
                        for (int gap = -1; gap < length; ++gap) {
                            const int first = 3 + rows + (rows + length + gap + 1) % 8;
                            const int last = first + length - 1;
                            std::vector<PairSegment> segments;
                            if (gap < 0) {
                                segments.push_back(PairSegment{3, rows, first, last});
                            } else {
                                if (gap > 0) segments.push_back(PairSegment{3, rows, first, first + gap - 1});
                                if (gap < length - 1) segments.push_back(PairSegment{3, rows, first + gap + 1, last});
                            }
                            if (segments.empty()) continue;
                            for (bool coulomb : {false, true})
                                check(*kernel, s, columns, segments,
                                      std::string(kernel->name) + ", " + std::to_string(classes) + " classes" +
                                          (columns ? " (columns)" : "") + ", rows " + std::to_string(rows) +
                                          ", length " + std::to_string(length) + ", gap " + std::to_string(gap),
                                      coulomb);
                            if (HasFatalFailure()) return;
                        }
            }
}

// Segment lists as the minimizer makes them, and single rows that reach back to
// earlier atoms and over the atom itself and its coincident twin: consecutive
// single rows of different atoms must not share a pass.
TEST(PairKernels, MixedSegmentListsMatchPairByPairSums) {
    const std::vector<std::vector<PairSegment>> lists = {
        {{3, 1, 5, 6}, {3, 1, 8, 9}, {4, 1, 6, 7}, {4, 1, 9, 39}, {5, 8, 13, 39}, {5, 1, 6, 12}},
        {{5, 1, 0, 39}, {6, 1, 0, 4}, {6, 1, 30, 30}, {30, 1, 2, 38}},
        {{3, 8, 11, 39}, {11, 8, 19, 39}, {19, 8, 27, 39}, {27, 1, 28, 39}, {28, 1, 29, 29}, {28, 1, 31, 39}},
    };
    for (const PairKernel* kernel : kernels())
        for (bool columns : {false, true}) {
            const Scene s(5);
            for (std::size_t k = 0; k < lists.size(); ++k)
                for (bool coulomb : {false, true})
                    check(*kernel, s, columns, lists[k], std::string(kernel->name) + ", list " + std::to_string(k),
                          coulomb);
        }
}

// The baseline is always there and last; the widest is the default unless
// PROTMIN_KERNEL names one this CPU runs; names it does not run change nothing.
TEST(PairKernels, ChoiceAtRunTime) {
    ASSERT_GE(pairKernelCount(), 1);
    EXPECT_STREQ(pairKernelAt(pairKernelCount() - 1)->name, "sse2");
    EXPECT_EQ(pairKernelAt(pairKernelCount()), nullptr);
    EXPECT_EQ(pairKernelAt(-1), nullptr);
    const char* env = std::getenv("PROTMIN_KERNEL");
    bool named = false;
    for (const PairKernel* k : kernels()) named = named || (env != nullptr && std::string(env) == k->name);
    if (!named) {
        EXPECT_EQ(&activePairKernel(), pairKernelAt(0));
    }
    const PairKernel* before = &activePairKernel();
    EXPECT_FALSE(selectPairKernel("avx1024"));
    EXPECT_FALSE(selectPairKernel(nullptr));
    EXPECT_EQ(&activePairKernel(), before);
    for (const PairKernel* k : kernels()) {
        EXPECT_TRUE(selectPairKernel(k->name));
        EXPECT_STREQ(pairKernelName(), k->name);
    }
    EXPECT_TRUE(selectPairKernel(before->name));
}

}  // namespace
