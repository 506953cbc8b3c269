#include "kernels/pairplan.h"

#include <algorithm>

#include "core/parallel.h"

namespace protmin {

namespace {

constexpr int kTileRows = 8;  // atoms sharing one pass over their common partners (the kernels' fast tile)
constexpr std::size_t kPairsPerChunk = 1 << 19;
constexpr std::size_t kMaxChunks = 64;  // enough to keep any likely core count busy
constexpr int kReduceBlock = 2048;      // atoms per block when chunk gradients are added up

}  // namespace

// Runs of the usual shape (per atom a few near ranges, then every atom to the end
// of the chain) let kTileRows consecutive atoms share their common tail in one pass.
PairPlan planPairs(int n, const std::vector<PairRun>& ranges) {
    PairPlan f;
    f.atoms = n;
    // Each atom's ranges, in list order.
    std::vector<std::size_t> rowStart(static_cast<std::size_t>(n) + 1, 0);
    for (const PairRun& r : ranges) ++rowStart[r.atom1 + 1];
    for (int i = 0; i < n; ++i) rowStart[i + 1] += rowStart[i];
    std::vector<PairRun> rows(ranges.size());
    {
        std::vector<std::size_t> fill(rowStart.begin(), rowStart.end() - 1);
        for (const PairRun& r : ranges) rows[fill[r.atom1]++] = r;
    }
    // tail[i]: where atom i's last range starts when it runs to the last atom, the
    // ranges ascend without overlap and all lie past i; otherwise n (no tail).
    std::vector<int> tail(n, n);
    for (int i = 0; i < n; ++i) {
        const std::size_t b = rowStart[i], e = rowStart[i + 1];
        if (b == e || rows[e - 1].last != n - 1 || rows[b].first <= i) continue;
        bool ascending = true;
        for (std::size_t k = b + 1; k < e; ++k) ascending = ascending && rows[k].first > rows[k - 1].last;
        if (ascending) tail[i] = rows[e - 1].first;
    }

    // Work units: a tile of kTileRows atoms (or one atom past the last full tile).
    std::vector<std::size_t> unitStart{0};
    std::vector<std::size_t> unitPairs;
    const auto addRanges = [&](int i, int cut) {
        std::size_t pairs = 0;
        for (std::size_t k = rowStart[i]; k < rowStart[i + 1]; ++k) {
            const int last = std::min(rows[k].last, cut - 1);
            if (rows[k].first > last) continue;
            f.segments.push_back(PairSegment{i, 1, rows[k].first, last});
            pairs += static_cast<std::size_t>(last - rows[k].first + 1);
        }
        return pairs;
    };
    int i0 = 0;
    for (; i0 + kTileRows <= n; i0 += kTileRows) {
        int common = 0;
        for (int r = 0; r < kTileRows; ++r) common = std::max(common, tail[i0 + r]);
        std::size_t pairs = 0;
        if (common < n) {
            f.segments.push_back(PairSegment{i0, kTileRows, common, n - 1});
            pairs += static_cast<std::size_t>(kTileRows) * (n - common);
        }
        for (int r = 0; r < kTileRows; ++r) pairs += addRanges(i0 + r, common);
        unitStart.push_back(f.segments.size());
        unitPairs.push_back(pairs);
    }
    for (; i0 < n; ++i0) {
        unitPairs.push_back(addRanges(i0, n));
        unitStart.push_back(f.segments.size());
    }

    std::size_t total = 0;
    for (std::size_t p : unitPairs) total += p;
    const std::size_t maxChunks = std::clamp<std::size_t>(total / kPairsPerChunk, 1, kMaxChunks);
    const std::vector<std::size_t> bounds =
        balancedBounds(unitPairs.size(), [&](std::size_t u) { return static_cast<double>(unitPairs[u]); }, maxChunks);
    std::size_t offset = 0;
    for (std::size_t c = 0; c + 1 < bounds.size(); ++c) {
        const std::size_t sb = unitStart[bounds[c]], se = unitStart[bounds[c + 1]];
        int low = n, high = -1;
        for (std::size_t k = sb; k < se; ++k) {
            const PairSegment& g = f.segments[k];
            low = std::min({low, g.i, g.first});
            high = std::max({high, g.i + g.rows - 1, g.last});
        }
        if (high < low) low = high = 0;
        f.chunkStart.push_back(sb);
        f.chunkLow.push_back(low);
        f.chunkHigh.push_back(high);
        f.bufferStart.push_back(offset);
        offset += 3 * static_cast<std::size_t>(high - low + 1);
    }
    f.chunkStart.push_back(f.segments.size());
    f.bufferSize = offset;
    return f;
}

double evaluatePlan(const PairPlan& f, const PairAtoms& atoms, const PairTable& table, PairEnergyKernel energyKernel,
                    PairGradientKernel gradientKernel, const PairScratch& scratch, double* gradient,
                    const std::function<double()>& bonded) {
    const int n = f.atoms;
    const std::size_t chunks = f.chunks();
    // Every task writes only its own results, so their order of completion does
    // not matter.
    double bondedPart = 0.0;
    parallelFor(chunks + 1, [&](std::size_t task) {
        if (task == 0) {
            bondedPart = bonded();
            return;
        }
        const std::size_t c = task - 1;
        const PairSegment* segments = f.segments.data() + f.chunkStart[c];
        const std::size_t count = f.chunkStart[c + 1] - f.chunkStart[c];
        if (gradient == nullptr) {
            scratch.chunkEnergy[c] = energyKernel(atoms, table, segments, count);
        } else {
            const std::size_t span = static_cast<std::size_t>(f.chunkHigh[c] - f.chunkLow[c] + 1);
            double* gx = scratch.chunkBuffer + f.bufferStart[c];
            scratch.chunkEnergy[c] =
                gradientKernel(atoms, table, segments, count, gx, gx + span, gx + 2 * span, f.chunkLow[c]);
        }
    });
    if (gradient != nullptr) {
        const std::size_t blocks = (static_cast<std::size_t>(n) + kReduceBlock - 1) / kReduceBlock;
        parallelFor(blocks, [&](std::size_t b) {
            const int from = static_cast<int>(b) * kReduceBlock;
            const int to = std::min(n, from + kReduceBlock);
            for (std::size_t c = 0; c < chunks; ++c) {
                const int low = std::max(from, f.chunkLow[c]);
                const int high = std::min(to - 1, f.chunkHigh[c]);
                const std::size_t span = static_cast<std::size_t>(f.chunkHigh[c] - f.chunkLow[c] + 1);
                double* gx = scratch.chunkBuffer + f.bufferStart[c];
                for (int k = low; k <= high; ++k) {
                    const std::size_t at = static_cast<std::size_t>(k - f.chunkLow[c]);
                    gradient[3 * k] += gx[at];
                    gradient[3 * k + 1] += gx[span + at];
                    gradient[3 * k + 2] += gx[2 * span + at];
                    gx[at] = gx[span + at] = gx[2 * span + at] = 0.0;  // ready for the next evaluation
                }
            }
        });
    }
    double energy = 0.0;
    for (std::size_t c = 0; c < chunks; ++c) energy += scratch.chunkEnergy[c];
    return bondedPart + energy;
}

void attachPairColumns(PairTable& table, const std::int64_t* cls, int atoms, std::vector<double>& columnA,
                       std::vector<double>& columnB) {
    constexpr int kColumnClasses = 16;
    if (table.classes > kColumnClasses) return;
    columnA.resize(static_cast<std::size_t>(table.classes) * atoms);
    columnB.resize(columnA.size());
    fillPairColumns(table, cls, atoms, columnA.data(), columnB.data());
    table.columnA = columnA.data();
    table.columnB = columnB.data();
    table.columnStride = static_cast<std::size_t>(atoms);
}

}  // namespace protmin
