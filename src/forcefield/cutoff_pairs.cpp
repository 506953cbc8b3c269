/*
 * Computes the cut-off non-bonded energy and gradient of the pairs a list of runs names, through
 * cluster-pair lists built on a spatial grid. The constructor turns the runs into the pairs they
 * leave out between named atoms, stored once in `left` and both ways in `excluded`, and the
 * charges' self term. Each evaluation asks current() for a list, which build() remakes under
 * `lock` whenever some atom has strayed more than half the buffer from the list's reference
 * coordinates. run() gathers coordinates by slot, runs the cluster kernel chunk by chunk beside
 * one task for the bonded terms and fieldCorrection(), then adds the chunks' gradient blocks into
 * the caller's gradient. reference() recomputes the same energy pair by pair.
 */
#include "forcefield/cutoff_pairs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "core/parallel.h"
#include "protmin/core/error.h"

namespace protmin {

namespace {

// Starting side of a square grid column in x and y; build() doubles it until the grid has at most
// 4n + 16 columns.
constexpr double kColumnSide = 4.0;     // A: a grid column holds a cluster in about 5 A of height in a protein
// Slots per task when the chunks' gradient blocks are added up; each slot holds at most one atom,
// so tasks over disjoint slot ranges never write the same gradient entry.
constexpr std::size_t kReduceBlock = 4096;
// The constructor throws once `left` holds more than 256 n + 4096 pairs.
constexpr std::size_t kExcludedPerAtom = 256;  // beyond this the runs are not a list with a cut-off

// Axis-aligned bounds of the atoms in one cluster.
struct Box {
    double lo[3], hi[3];
};

// Distance between two intervals on one axis, 0 when they overlap: [0, 1] and [3, 4] give max(0, 3
// - 1, 0 - 4) = 2.
double gap(double alo, double ahi, double blo, double bhi) {
    return std::max({0.0, blo - ahi, alo - bhi});
}

// Squared shortest distance between two boxes, a lower bound on the squared distance of any atom
// of one to any atom of the other, so boxes at rlist2 or more hold no pair within the list radius.
double boxDistance2(const Box& a, const Box& b) {
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double g = gap(a.lo[k], a.hi[k], b.lo[k], b.hi[k]);
        d2 += g * g;
    }
    return d2;
}

}  // namespace

CutoffForm cutoffForm(double radius, double elecScale, bool distanceDependent) {
    CutoffForm f;
    f.cutoff2 = radius * radius;
    // R = 12 gives Rs = 10; R = 1.5 gives Rs = 0, and then the whole range [0, R] is switched.
    f.switchStart = std::max(0.0, radius - kSwitchWidth);
    // Maps r in [Rs, R] to t in [0, 1] for the van der Waals switch.
    f.switchScale = 1.0 / (radius - f.switchStart);
    f.elecScale = elecScale;
    f.distanceDependent = distanceDependent;
    f.radius = radius;
    // With the 4r dielectric the energy is 1/s + krf s - crf; at s = R^2 it is 1/R^2 + 1/R^2 -
    // 2/R^2 = 0, and its f = -2/s^2 + 2 krf is 0 there too.
    if (distanceDependent) {
        f.krf = 1.0 / (radius * radius * radius * radius);
        f.crf = 2.0 / (radius * radius);
        return f;
    }
    // Coulomb: the force 1/r^2 S over [Rs, R] with Steinbach and Brooks' switch
    // (J. Comput. Chem. 15, 667, 1994), S = p^2 (3 - 2p), p = (R^2 - r^2) / (R^2 - Rs^2).
    // Its energy, the integral of the force from r to R, factored as
    // (v / w)^3 Q(v) / (5 r (R + Rs)^3), v = R - r, w = R - Rs, Q = 20 R w (2R - w)
    // + v (5 w^2 - 10 R w - 20 R^2) + 12 R v^2 - 2 v^3: with v <= w its terms in
    // R^2, 20 R^2 (2w - v), outweigh the rest, so it loses no digits at any R
    // (in powers of r the same energy loses some R^3 / w^3).
    const double R = radius, rs = f.switchStart, w = R - rs;
    const double scale = 1.0 / (5.0 * w * w * w * (R + rs) * (R + rs) * (R + rs));
    f.tail[0] = 20.0 * R * w * (2.0 * R - w) * scale;
    f.tail[1] = (5.0 * w * w - 10.0 * R * w - 20.0 * R * R) * scale;
    f.tail[2] = 12.0 * R * scale;
    f.tail[3] = -2.0 * scale;
    // 1 / (R^2 - Rs^2), so that elecForm's p = v (R + r) tailSwitch runs from 1 at Rs to 0 at R.
    f.tailSwitch = 1.0 / (w * (R + rs));
    // Below Rs, 1/r - crf meets the tail at Rs; with no plain part (R at most the
    // switch width) crf is the limit of 1/r minus the energy at r = 0, 8/(5R),
    // which the charges' own term takes.
    f.crf = rs > 0.0 ? 1.0 / rs - (20.0 * R * R - 18.0 * R * w + 3.0 * w * w) * scale * w * w * w * w / rs : 1.6 / R;
    return f;
}

namespace {

// The pair's elec form for unit qq at 0 < s < R^2: energy, and f = (dE/dr) / r.
double elecForm(const CutoffForm& c, double s, double& f) {
    // d(1/s + krf s)/dr divided by r is twice d/ds: 2 (-1/s^2 + krf).
    if (c.distanceDependent) {
        f = -2.0 / (s * s) + 2.0 * c.krf;
        return 1.0 / s + c.krf * s - c.crf;
    }
    const double r = std::sqrt(s);
    // Written as a negation so that every r not above Rs takes the plain branch; with Rs = 0 every
    // r > 0 takes the tail.
    if (!(r > c.switchStart)) {
        // Bare Coulomb: (d(1/r)/dr) / r = -1/r^3.
        f = -1.0 / (r * s);
        return 1.0 / r - c.crf;
    }
    const double v = c.radius - r, p = v * (c.radius + r) * c.tailSwitch;
    // The switched force -S / r^2, divided by r; p is 1 at Rs and 0 at R, so S goes from 1 to 0.
    f = -p * p * (3.0 - 2.0 * p) / (r * s);
    // The tail polynomial in Horner form; the factor v^3 makes the energy and its first two
    // derivatives 0 at r = R.
    return v * v * v * (c.tail[0] + v * (c.tail[1] + v * (c.tail[2] + v * c.tail[3]))) / r;
}

}  // namespace

double cutoffPairTerm(const CutoffForm& c, double A, double B, double qq, double s, double& f, double* vdw,
                      double* elec) {
    f = 0.0;
    // The negated compare also turns a NaN s into a zero term; s == 0 covers a pair of an atom
    // with itself.
    if (!(s < c.cutoff2) || s == 0.0) return 0.0;
    const double r = std::sqrt(s);
    const double r6 = s * s * s;
    // Lennard-Jones A / r^12 - B / r^6, with dv = (dv/dr) / r.
    const double v = A / (r6 * r6) - B / r6;
    const double dv = (-12.0 * A / (r6 * r6) + 6.0 * B / r6) / s;
    double sw = 1.0, dsw = 0.0;
    if (r > c.switchStart) {
        const double t = (r - c.switchStart) * c.switchScale;
        // Quintic switch from 1 at t = 0 to 0 at t = 1, flat in slope and curvature at both ends;
        // t = 0.5 gives 1 - 1.25 + 0.9375 - 0.1875 = 0.5.
        sw = 1.0 - 10.0 * t * t * t + 15.0 * t * t * t * t - 6.0 * t * t * t * t * t;
        // dsw/dt = -30 t^2 (1 - t)^2, times dt/dr = switchScale, over r to match the other f
        // terms.
        dsw = -30.0 * t * t * (1.0 - t) * (1.0 - t) * c.switchScale / r;
    }
    double fel;
    const double el = qq * elecForm(c, s, fel);
    fel *= qq;
    // Product rule on v sw, plus the electrostatic part, which carries its own switch.
    f = dv * sw + v * dsw + fel;
    if (vdw != nullptr) *vdw += v * sw;
    if (elec != nullptr) *elec += el;
    return v * sw + el;
}

// Atoms in cluster order and the cluster-pair rows, as built at `reference`.
struct CutoffPairs::List {
    std::vector<double> reference;      // x at the build, 3 per atom
    // Each column's atoms fill consecutive slots of its clusters in z order, so padding lies only
    // at the end of a column's last cluster.
    std::vector<std::int32_t> atomAt;   // per cluster slot: the atom, -1 for padding
    // Padding slots have charge 0 and class 0 and are masked out of every row.
    std::vector<double> charge;         // per slot
    std::vector<std::int64_t> cls;      // per slot
    int clusters = 0;
    // Row i is partner[rowStart[i] .. rowStart[i + 1] - 1], partner clusters j >= i in ascending
    // order.
    std::vector<std::size_t> rowStart;
    std::vector<std::int32_t> partner;
    // Per entry: bit l * kClusterSize + k set when slot k of the row's cluster and slot l of the
    // partner are a pair to count; for j == i only bits with k < l.
    std::vector<std::uint64_t> mask;
    std::vector<int> chunkFirst;              // chunk c: clusters [chunkFirst[c], chunkFirst[c + 1])
    // Chunk c's kernel writes gradients only for slots chunkLow[c] .. chunkHigh[c].
    std::vector<int> chunkLow, chunkHigh;     // slots its gradient touches
    // Offset of chunk c's block in the shared buffer: x, then y, then z, each chunkHigh - chunkLow
    // + 1 long.
    std::vector<std::size_t> bufferStart;
    std::size_t bufferSize = 0;
    std::size_t chunks() const { return chunkLow.size(); }
};

CutoffPairs::CutoffPairs(PairClassTable t, std::vector<double> q, const std::vector<PairRun>& r, double elecScale,
                         bool distanceDependent, double radius, double buf)
    : atoms(static_cast<int>(q.size())), table(std::move(t)), charge(std::move(q)), runs(r),
      pairForm(cutoffForm(radius, elecScale, distanceDependent)), cut(radius), buffer(buf) {
    // Zero A and B as long as the table's, so that terms() can run the kernel for electrostatics
    // alone.
    zeros.assign(table.A.size(), 0.0);
    // Each atom's partners above it as sorted ranges, in one flat array by atom
    // (a vector per atom costs an allocation per atom); a run's partners below
    // its atom are turned round.
    const std::size_t n = static_cast<std::size_t>(atoms);
    std::vector<std::size_t> rangeStart(n + 1, 0);
    // Each pair goes under its lower atom: run atom1 = 5, first = 3, last = 8 puts [6, 8] under 5
    // and [5, 5] under atoms 3 and 4.
    const auto eachRange = [&](const auto& put) {
        for (const PairRun& run : runs) {
            if (run.last > run.atom1) put(run.atom1, std::max(run.first, run.atom1 + 1), run.last);
            for (int j = run.first; j <= std::min(run.last, run.atom1 - 1); ++j) put(j, run.atom1, run.atom1);
        }
    };
    // Two passes over the same runs in the same order: counts, a prefix sum, then the fill at each
    // atom's running position.
    eachRange([&](int a, int, int) { ++rangeStart[a + 1]; });
    for (std::size_t a = 0; a < n; ++a) rangeStart[a + 1] += rangeStart[a];
    std::vector<std::pair<int, int>> ranges(rangeStart[n]);
    {
        std::vector<std::size_t> fill(rangeStart.begin(), rangeStart.end() - 1);
        eachRange([&](int a, int first, int last) { ranges[fill[a]++] = {first, last}; });
    }
    // After sorting, `next` walks the covered partners; overlapping or repeated ranges only
    // advance it, and every gap, up to the last atom, goes to `left`.
    for (int a = 0; a < atoms; ++a) {
        const auto from = ranges.begin() + static_cast<std::ptrdiff_t>(rangeStart[a]);
        const auto to = ranges.begin() + static_cast<std::ptrdiff_t>(rangeStart[a + 1]);
        std::sort(from, to);
        int next = a + 1;  // first partner not yet covered
        const auto leave = [&](int first, int last) {
            for (int b = first; b < last; ++b) left.push_back({a, b});
            if (left.size() > kExcludedPerAtom * n + 4096)
                throw Error(ErrorKind::BadInput,
                            "the pair list leaves out too many pairs for a cut-off (it must name every distant pair)");
        };
        for (auto r = from; r != to; ++r) {
            if (r->first > next) leave(next, r->first);
            next = std::max(next, r->second + 1);
        }
        // Atom 2 of 10 with ranges [3, 4] and [7, 9] leaves (2, 5) and (2, 6); here next = 10, so
        // nothing.
        leave(next, atoms);
    }
    // Swapping with an empty vector frees the ranges' memory, which clear() would keep.
    std::vector<std::pair<int, int>>().swap(ranges);
    double q2 = 0.0;
    for (const double qi : charge) q2 += qi * qi;
    selfEnergy = -0.5 * pairForm.elecScale * pairForm.crf * q2;
    // Same two-pass layout as the ranges; each left pair is entered under both atoms, so build()
    // can find it from either cluster.
    excludedStart.assign(n + 1, 0);
    for (const auto& [a, b] : left) ++excludedStart[a + 1], ++excludedStart[b + 1];
    for (std::size_t a = 0; a < n; ++a) excludedStart[a + 1] += excludedStart[a];
    excluded.resize(excludedStart[n]);
    std::vector<std::size_t> fill(excludedStart.begin(), excludedStart.end() - 1);
    for (const auto& [a, b] : left) excluded[fill[a]++] = b, excluded[fill[b]++] = a;
}

std::size_t CutoffPairs::clusterPairs() const {
    // The lock because current() may replace `list` on another thread.
    const std::lock_guard<std::mutex> guard(lock);
    return list != nullptr ? list->partner.size() : 0;
}

std::size_t CutoffPairs::builds() const {
    const std::lock_guard<std::mutex> guard(lock);
    return built;
}

std::size_t CutoffPairs::chunks() const {
    const std::lock_guard<std::mutex> guard(lock);
    return list != nullptr ? list->chunks() : 0;
}

void CutoffPairs::setChunking(const CutoffChunking& c) {
    const std::lock_guard<std::mutex> guard(lock);
    chunking = c;
    // Clamped to at least 1: build() divides by entriesPerChunk and halves the chunk count down to
    // minChunks.
    chunking.entriesPerChunk = std::max<std::size_t>(1, c.entriesPerChunk);
    chunking.maxChunks = std::max<std::size_t>(1, c.maxChunks);
    chunking.minChunks = std::max<std::size_t>(1, c.minChunks);
    // Dropping the list makes the next current() rebuild it with the new chunking.
    list.reset();
}

// A pool of idle Scratch objects: each concurrent run() takes its own and returns it through
// keepScratch(), so arrays are reused without being shared.
std::unique_ptr<CutoffPairs::Scratch> CutoffPairs::takeScratch() const {
    const std::lock_guard<std::mutex> guard(lock);
    if (scratch.empty()) return std::make_unique<Scratch>();
    std::unique_ptr<Scratch> s = std::move(scratch.back());
    scratch.pop_back();
    return s;
}

void CutoffPairs::keepScratch(std::unique_ptr<Scratch> s) const {
    const std::lock_guard<std::mutex> guard(lock);
    scratch.push_back(std::move(s));
}

std::shared_ptr<const CutoffPairs::List> CutoffPairs::build(const double* x) const {
    auto L = std::make_shared<List>();
    const std::size_t n = static_cast<std::size_t>(atoms);
    // The positions current() measures movement from.
    L->reference.assign(x, x + 3 * n);
    const double rlist = cut + buffer;

    // Columns in x and y; sides grown so that the grid stays within a few cells per atom.
    double lo[2] = {0.0, 0.0}, hi[2] = {0.0, 0.0};
    for (int k = 0; k < 2; ++k) {
        lo[k] = std::numeric_limits<double>::max(), hi[k] = std::numeric_limits<double>::lowest();
        for (std::size_t i = 0; i < n; ++i) lo[k] = std::min(lo[k], x[3 * i + k]), hi[k] = std::max(hi[k], x[3 * i + k]);
    }
    // With no atoms the loops leave max and lowest; zeros give a 1 x 1 grid.
    if (n == 0) lo[0] = lo[1] = hi[0] = hi[1] = 0.0;
    double side = kColumnSide;
    const double cells = 4.0 * static_cast<double>(n) + 16.0;
    // n = 100 over 100 x 100 A: side 4 gives 26 x 26 = 676 > 416 columns, side 8 gives 13 x 13 =
    // 169, which is kept.
    while ((std::floor((hi[0] - lo[0]) / side) + 1.0) * (std::floor((hi[1] - lo[1]) / side) + 1.0) > cells)
        side *= 2.0;
    const int nx = static_cast<int>(std::floor((hi[0] - lo[0]) / side)) + 1;
    const int ny = static_cast<int>(std::floor((hi[1] - lo[1]) / side)) + 1;
    const std::size_t columns = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    const auto cellOf = [&](double v, int k, int count) {
        // Clamped so that no atom falls past the last cell; the column index is cx * ny + cy,
        // inverted in the row loop.
        return std::min(count - 1, static_cast<int>(std::floor((v - lo[k]) / side)));
    };
    // A counting sort of the atoms by column into `order`.
    std::vector<std::size_t> columnOf(n), start(columns + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        columnOf[i] = static_cast<std::size_t>(cellOf(x[3 * i], 0, nx)) * ny + cellOf(x[3 * i + 1], 1, ny);
        ++start[columnOf[i] + 1];
    }
    for (std::size_t c = 0; c < columns; ++c) start[c + 1] += start[c];
    std::vector<std::int32_t> order(n);
    {
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i) order[fill[columnOf[i]]++] = static_cast<std::int32_t>(i);
    }
    // Each column by height, then into clusters; clusterStart[c]: the column's first.
    std::vector<int> clusterStart(columns + 1, 0);
    for (std::size_t c = 0; c < columns; ++c) {
        std::sort(order.begin() + static_cast<std::ptrdiff_t>(start[c]), order.begin() + static_cast<std::ptrdiff_t>(start[c + 1]),
                  [&](std::int32_t a, std::int32_t b) {
                      // Ties in z are broken by atom index, so the order and the list depend only
                      // on x.
                      return x[3 * a + 2] < x[3 * b + 2] || (x[3 * a + 2] == x[3 * b + 2] && a < b);
                  });
        const std::size_t count = start[c + 1] - start[c];
        // ceil(count / kClusterSize) clusters per column: with clusters of 4 slots, 10 atoms make
        // 3, the last with 2 padding slots.
        clusterStart[c + 1] = clusterStart[c] + static_cast<int>((count + kClusterSize - 1) / kClusterSize);
    }
    const int clusters = clusterStart[columns];
    L->clusters = clusters;
    const std::size_t slots = static_cast<std::size_t>(clusters) * kClusterSize;
    L->atomAt.assign(slots, -1);
    L->charge.assign(slots, 0.0);
    L->cls.assign(slots, 0);
    std::vector<Box> box(static_cast<std::size_t>(clusters));
    std::vector<std::int32_t> slotOf(n);
    for (std::size_t c = 0; c < columns; ++c)
        for (std::size_t k = start[c]; k < start[c + 1]; ++k) {
            const std::size_t slot = static_cast<std::size_t>(clusterStart[c]) * kClusterSize + (k - start[c]);
            const std::int32_t a = order[k];
            L->atomAt[slot] = a;
            L->charge[slot] = charge[a];
            L->cls[slot] = table.classOf[a];
            slotOf[a] = static_cast<std::int32_t>(slot);
        }
    std::vector<std::uint8_t> real(static_cast<std::size_t>(clusters), 0);  // lanes holding atoms
    // Every cluster holds at least one atom, so each box ends finite.
    for (int c = 0; c < clusters; ++c) {
        Box& b = box[c];
        for (int k = 0; k < 3; ++k) b.lo[k] = std::numeric_limits<double>::max(), b.hi[k] = std::numeric_limits<double>::lowest();
        for (int l = 0; l < kClusterSize; ++l) {
            const std::int32_t a = L->atomAt[static_cast<std::size_t>(c) * kClusterSize + l];
            if (a < 0) continue;
            real[c] |= static_cast<std::uint8_t>(1u << l);
            for (int k = 0; k < 3; ++k) b.lo[k] = std::min(b.lo[k], x[3 * a + k]), b.hi[k] = std::max(b.hi[k], x[3 * a + k]);
        }
    }
    std::vector<int> columnOfCluster(static_cast<std::size_t>(clusters));
    for (std::size_t c = 0; c < columns; ++c)
        for (int k = clusterStart[c]; k < clusterStart[c + 1]; ++k) columnOfCluster[k] = static_cast<int>(c);

    std::vector<int> clusterOrder(static_cast<std::size_t>(clusters));
    std::iota(clusterOrder.begin(), clusterOrder.end(), 0);

    // Rows: clusters j >= i within the list radius, then their masks. Blocks of
    // rows are built apart and joined in order.
    const int reach = static_cast<int>(std::ceil(rlist / side));
    const double rlist2 = rlist * rlist;
    const std::size_t blockRows = 1024;
    // Blocks of 1024 rows each fill their own vectors, and rowCount[i] only from row i's block;
    // joining the blocks in order gives the same list on any number of threads.
    const std::size_t blocks = (static_cast<std::size_t>(clusters) + blockRows - 1) / blockRows;
    std::vector<std::vector<std::int32_t>> blockPartner(blocks);
    std::vector<std::vector<std::uint64_t>> blockMask(blocks);
    std::vector<std::size_t> rowCount(static_cast<std::size_t>(clusters), 0);
    parallelFor(blocks, [&](std::size_t blk) {
        std::vector<std::int32_t>& partner = blockPartner[blk];
        std::vector<std::uint64_t>& mask = blockMask[blk];
        const int from = static_cast<int>(blk * blockRows);
        const int to = std::min(clusters, from + static_cast<int>(blockRows));
        std::vector<std::int32_t> row;
        for (int i = from; i < to; ++i) {
            row.clear();
            const int col = columnOfCluster[i];
            const int cx = col / ny, cy = col % ny;
            for (int gx = std::max(0, cx - reach); gx <= std::min(nx - 1, cx + reach); ++gx) {
                const double gapX = gap(box[i].lo[0], box[i].hi[0], lo[0] + gx * side, lo[0] + (gx + 1) * side);
                for (int gy = std::max(0, cy - reach); gy <= std::min(ny - 1, cy + reach); ++gy) {
                    // Columns off the disc around i hold no partner.
                    const double gapY = gap(box[i].lo[1], box[i].hi[1], lo[1] + gy * side, lo[1] + (gy + 1) * side);
                    // Lower bound on the xy distance from box i to the column; at rlist2 or
                    // beyond, nothing in that column can pair with i.
                    if (gapX * gapX + gapY * gapY >= rlist2) continue;
                    // A column's clusters rise in z, their boxes' bottoms and tops
                    // both: only a window of them can come near i, and scanning the
                    // whole column made building grow with the structure's height.
                    const std::size_t c = static_cast<std::size_t>(gx) * ny + gy;
                    // Needs the predicate true on a prefix only, which holds because tops rise
                    // along the column; this finds the first cluster whose top reaches i's bottom
                    // less rlist.
                    const auto from = std::partition_point(
                        clusterOrder.begin() + clusterStart[c], clusterOrder.begin() + clusterStart[c + 1],
                        [&](int j) { return box[j].hi[2] <= box[i].lo[2] - rlist; });
                    // Only j >= i, so each cluster pair is on one row; the scan stops at the first
                    // cluster whose bottom lies beyond i's top plus rlist.
                    for (int j = std::max(i, static_cast<int>(from - clusterOrder.begin()));
                         j < clusterStart[c + 1] && box[j].lo[2] < box[i].hi[2] + rlist; ++j)
                        if (boxDistance2(box[i], box[j]) < rlist2) row.push_back(j);
                }
            }
            // Ascending order, which the lower_bound on the row's entries below relies on.
            std::sort(row.begin(), row.end());
            const std::size_t rowFirst = partner.size();
            for (const std::int32_t j : row) {
                std::uint64_t m = 0;
                for (int l = 0; l < kClusterSize; ++l) {
                    if (((real[j] >> l) & 1u) == 0) continue;
                    std::uint64_t lanes = real[i];
                    // With l = 2 this keeps lanes 0 and 1 of i, so each pair inside the cluster is
                    // taken once, under its higher slot.
                    if (j == i) lanes &= (1u << l) - 1u;  // each pair of a cluster with itself once
                    m |= lanes << (l * kClusterSize);
                }
                partner.push_back(j);
                mask.push_back(m);
            }
            // The runs' gaps: atom k of i with its excluded partners in this row.
            for (int k = 0; k < kClusterSize; ++k) {
                const std::int32_t a = L->atomAt[static_cast<std::size_t>(i) * kClusterSize + k];
                if (a < 0) continue;
                // Only partners in clusters j >= i: a pair with a lower cluster sits on that
                // cluster's row and is cleared there from the other atom's entries.
                for (std::size_t e = excludedStart[a]; e < excludedStart[a + 1]; ++e) {
                    const std::int32_t slot = slotOf[excluded[e]];
                    const int j = slot / kClusterSize, l = slot % kClusterSize;
                    if (j < i) continue;
                    const auto it = std::lower_bound(partner.begin() + static_cast<std::ptrdiff_t>(rowFirst), partner.end(), j);
                    // A partner cluster not on this row lies beyond rlist, so there is no bit to
                    // clear.
                    if (it == partner.end() || *it != j) continue;
                    std::uint64_t& m = mask[static_cast<std::size_t>(it - partner.begin())];
                    if (j == i)
                        m &= ~(std::uint64_t{1} << (std::max(k, l) * kClusterSize + std::min(k, l)));
                    else
                        m &= ~(std::uint64_t{1} << (l * kClusterSize + k));
                }
            }
            rowCount[i] = partner.size() - rowFirst;
        }
    });
    L->rowStart.assign(static_cast<std::size_t>(clusters) + 1, 0);
    // rowStart is the prefix sum of the rows' counts, in cluster order, which is also the order of
    // the joined blocks.
    for (int i = 0; i < clusters; ++i) L->rowStart[i + 1] = L->rowStart[i] + rowCount[i];
    L->partner.reserve(L->rowStart[clusters]);
    L->mask.reserve(L->rowStart[clusters]);
    for (std::size_t b = 0; b < blocks; ++b) {
        L->partner.insert(L->partner.end(), blockPartner[b].begin(), blockPartner[b].end());
        L->mask.insert(L->mask.end(), blockMask[b].begin(), blockMask[b].end());
        // Frees each block's memory as soon as it is copied.
        std::vector<std::int32_t>().swap(blockPartner[b]);
        std::vector<std::uint64_t>().swap(blockMask[b]);
    }

    // Chunks of rows of about equal length, each with its gradient block. A block
    // spans the chunk's rows to its farthest partner, about a slab of the grid's
    // columns: on a large structure many chunks would clear and add up many
    // slabs per evaluation, so their number halves until the blocks together hold
    // at most so many gradients (some chunks stay for the threads; CutoffChunking).
    const CutoffChunking& cc = chunking;
    const std::size_t entries = L->partner.size();
    // For example 30000 entries at 2048 per chunk give 14 chunks, within [1, maxChunks].
    std::size_t maxChunks = std::clamp<std::size_t>(entries / cc.entriesPerChunk, 1, cc.maxChunks);
    // bufferCopies full gradients: three coordinates for every slot.
    const std::size_t budget = cc.bufferCopies * 3 * static_cast<std::size_t>(clusters) * kClusterSize;
    std::size_t offset = 0;
    for (;;) {
        const std::vector<std::size_t> bounds = balancedBounds(
            static_cast<std::size_t>(clusters),
            [&](std::size_t i) { return static_cast<double>(L->rowStart[i + 1] - L->rowStart[i] + 1); },
            maxChunks);
        L->chunkFirst.clear(), L->chunkLow.clear(), L->chunkHigh.clear(), L->bufferStart.clear();
        offset = 0;
        for (std::size_t c = 0; c + 1 < bounds.size(); ++c) {
            const int first = static_cast<int>(bounds[c]), last = static_cast<int>(bounds[c + 1]);
            int high = last - 1;
            for (int i = first; i < last; ++i)
                if (L->rowStart[i + 1] > L->rowStart[i]) high = std::max(high, L->partner[L->rowStart[i + 1] - 1]);
            // Rows 10 to 19 with a farthest partner 40 give slots 10 K to 41 K - 1, for K slots
            // per cluster, and a block of 3 * 31 K values.
            const int lowSlot = first * kClusterSize, highSlot = std::max(first, high + 1) * kClusterSize - 1;
            L->chunkFirst.push_back(first);
            L->chunkLow.push_back(lowSlot);
            L->chunkHigh.push_back(highSlot);
            L->bufferStart.push_back(offset);
            offset += 3 * static_cast<std::size_t>(std::max(0, highSlot - lowSlot + 1));
        }
        // Stops once the blocks fit the budget or the count has reached minChunks; halving never
        // goes below minChunks.
        if (offset <= budget || maxChunks <= cc.minChunks) break;
        maxChunks = std::max(cc.minChunks, maxChunks / 2);
    }
    // Sentinel so that chunk c covers clusters chunkFirst[c] .. chunkFirst[c + 1] - 1.
    L->chunkFirst.push_back(clusters);
    L->bufferSize = offset;
    return L;
}

// Holds the lock through any rebuild, so concurrent callers build at most once and all get the
// same list.
std::shared_ptr<const CutoffPairs::List> CutoffPairs::current(const double* x) const {
    const std::lock_guard<std::mutex> guard(lock);
    bool moved = list == nullptr;
    // Two atoms that each moved at most buffer/2 came at most buffer closer, so no pair beyond R +
    // buffer at the build is within R; buffer 1.5 gives 0.75 A, half2 = 0.5625.
    const double half2 = 0.25 * buffer * buffer;
    for (std::size_t k = 0; !moved && k < 3 * static_cast<std::size_t>(atoms); k += 3) {
        const double dx = x[k] - list->reference[k], dy = x[k + 1] - list->reference[k + 1],
                     dz = x[k + 2] - list->reference[k + 2];
        moved = dx * dx + dy * dy + dz * dz > half2;
    }
    if (moved) {
        list = build(x);
        ++built;
    }
    // A shared pointer, so an evaluation keeps its list even if another thread replaces it.
    return list;
}

// The kernel never sees the left-out pairs, so their share of the shifted form, with the bare 1/r
// removed, and selfEnergy are added here.
double CutoffPairs::fieldCorrection(const double* x, double* gradient) const {
    double energy = selfEnergy;
    const CutoffForm& c = pairForm;
    for (const auto& [a, b] : left) {
        const double dx = x[3 * b] - x[3 * a], dy = x[3 * b + 1] - x[3 * a + 1], dz = x[3 * b + 2] - x[3 * a + 2];
        const double s = dx * dx + dy * dy + dz * dz;
        if (!(s < c.cutoff2)) continue;
        const double cq = c.elecScale * charge[a] * charge[b];
        // The form less the bare pair; below the switch a constant for Coulomb.
        double e, f;
        if (c.distanceDependent) {
            e = c.krf * s - c.crf, f = 2.0 * c.krf;
        } else if (s <= c.switchStart * c.switchStart) {
            e = -c.crf, f = 0.0;
        } else {
            const double r = std::sqrt(s);
            // Adding 1/(r s) takes the bare -1/r^3 out of the tail's f.
            e = elecForm(c, s, f) - 1.0 / r, f += 1.0 / (r * s);
        }
        energy += cq * e;
        if (gradient == nullptr || f == 0.0) continue;
        f *= cq;
        // f is (dE/dr) / r and d points from a to b, so b gains f d and a loses it.
        gradient[3 * b] += f * dx, gradient[3 * b + 1] += f * dy, gradient[3 * b + 2] += f * dz;
        gradient[3 * a] -= f * dx, gradient[3 * a + 1] -= f * dy, gradient[3 * a + 2] -= f * dz;
    }
    return energy;
}

double CutoffPairs::evaluate(const double* x, double* gradient, const std::function<double()>& bonded) const {
    // Non-finite coordinates return NaN before current(), so they never reach the list's movement
    // test; bonded() still runs, as it does otherwise.
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(atoms); ++k)
        if (!std::isfinite(x[k])) {
            if (bonded) bonded();
            return std::numeric_limits<double>::quiet_NaN();
        }
    const std::shared_ptr<const List> L = current(x);
    const ClusterTable t{table.A.data(), table.B.data(), table.classes, table.stride};
    // The field's terms in the same task as the bonded ones, after them.
    return run(*L, x, gradient, t, pairForm, [&] { return (bonded ? bonded() : 0.0) + fieldCorrection(x, gradient); });
}

void CutoffPairs::terms(const double* x, double& vdw, double& elec) const {
    vdw = elec = 0.0;
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(atoms); ++k)
        if (!std::isfinite(x[k])) {
            vdw = elec = std::numeric_limits<double>::quiet_NaN();
            return;
        }
    const std::shared_ptr<const List> L = current(x);
    // elecScale 0 removes electrostatics, leaving van der Waals alone.
    CutoffForm noCharge = pairForm;
    noCharge.elecScale = 0.0;
    vdw = run(*L, x, nullptr, ClusterTable{table.A.data(), table.B.data(), table.classes, table.stride}, noCharge, {});
    // Zero A and B leave only electrostatics; fieldCorrection adds the left-out pairs and
    // selfEnergy, which belong to the electrostatic part.
    elec = run(*L, x, nullptr, ClusterTable{zeros.data(), zeros.data(), table.classes, table.stride}, pairForm, {}) +
           fieldCorrection(x, nullptr);
}

double CutoffPairs::run(const List& L, const double* x, double* gradient, const ClusterTable& t,
                        const CutoffForm& form, const std::function<double()>& bonded) const {
    const std::size_t slots = L.atomAt.size();
    std::unique_ptr<Scratch> scratchPart = takeScratch();
    Scratch& w = *scratchPart;
    w.x.resize(slots), w.y.resize(slots), w.z.resize(slots);
    double* sx = w.x.data();
    double* sy = w.y.data();
    double* sz = w.z.data();
    // Coordinates by slot for the kernel; padding gets zeros, which its masks never read.
    for (std::size_t s = 0; s < slots; ++s) {
        const std::int32_t a = L.atomAt[s];
        if (a >= 0)
            sx[s] = x[3 * a], sy[s] = x[3 * a + 1], sz[s] = x[3 * a + 2];
        else
            sx[s] = sy[s] = sz[s] = 0.0;
    }
    const ClusterAtoms at{sx, sy, sz, L.charge.data(), L.cls.data()};
    const ClusterRows rows{L.rowStart.data(), L.partner.data(), L.mask.data()};
    const ClusterKernel& kernel = activeClusterKernel();
    const std::size_t chunks = L.chunks();
    std::vector<double>& chunkEnergy = w.chunkEnergy;
    chunkEnergy.assign(chunks, 0.0);
    // Each chunk clears its own block, in its own task.
    std::vector<double>& buffer = w.gradient;
    // The buffer only grows and is never cleared as a whole: each chunk clears its own block.
    if (gradient != nullptr && buffer.size() < L.bufferSize) buffer.resize(L.bufferSize);
    double bondedPart = 0.0;
    // Task 0 runs bonded(); task c + 1 runs chunk c's rows and writes its energy and its gradient
    // block, offset by chunkLow.
    parallelFor(chunks + 1, [&](std::size_t task) {
        if (task == 0) {
            if (bonded) bondedPart = bonded();
            return;
        }
        const std::size_t c = task - 1;
        double* gx = nullptr;
        double* gy = nullptr;
        double* gz = nullptr;
        if (gradient != nullptr) {
            const std::size_t span = static_cast<std::size_t>(L.chunkHigh[c] - L.chunkLow[c] + 1);
            gx = buffer.data() + L.bufferStart[c], gy = gx + span, gz = gy + span;
            std::fill(gx, gx + 3 * span, 0.0);
        }
        chunkEnergy[c] = kernel.evaluate(at, t, form, rows, L.chunkFirst[c], L.chunkFirst[c + 1], gx, gy, gz,
                                         L.chunkLow[c]);
    });
    if (gradient != nullptr) {
        const std::size_t blocks = (slots + kReduceBlock - 1) / kReduceBlock;
        // Each task adds, for its own slots, every chunk's block in chunk order, so the sums are
        // the same on any number of threads; runs after all chunk tasks and bonded() have
        // finished.
        parallelFor(blocks, [&](std::size_t b) {
            const int from = static_cast<int>(b * kReduceBlock);
            const int to = static_cast<int>(std::min(slots, (b + 1) * kReduceBlock));
            for (std::size_t c = 0; c < chunks; ++c) {
                const int low = std::max(from, L.chunkLow[c]), high = std::min(to - 1, L.chunkHigh[c]);
                const std::size_t span = static_cast<std::size_t>(L.chunkHigh[c] - L.chunkLow[c] + 1);
                const double* g = buffer.data() + L.bufferStart[c];
                for (int s = low; s <= high; ++s) {
                    const std::int32_t a = L.atomAt[s];
                    if (a < 0) continue;
                    const std::size_t k = static_cast<std::size_t>(s - L.chunkLow[c]);
                    gradient[3 * a] += g[k];
                    gradient[3 * a + 1] += g[span + k];
                    gradient[3 * a + 2] += g[2 * span + k];
                }
            }
        });
    }
    // Summed in chunk order, not in the order tasks finish.
    double energy = 0.0;
    for (const double e : chunkEnergy) energy += e;
    keepScratch(std::move(scratchPart));
    return bondedPart + energy;
}

double CutoffPairs::reference(const double* x, double* gradient) const {
    // Starts with fieldCorrection so that it matches evaluate() without bonded().
    double energy = fieldCorrection(x, gradient);
    for (const PairRun& r : runs) {
        const int i = r.atom1;
        for (int j = r.first; j <= r.last; ++j) {
            const double dx = x[3 * j] - x[3 * i], dy = x[3 * j + 1] - x[3 * i + 1], dz = x[3 * j + 2] - x[3 * i + 2];
            const std::size_t k = table.at(table.classOf[i], table.classOf[j]);
            double f = 0.0;
            // A run naming its own atom gives s = 0, which cutoffPairTerm counts as zero.
            energy += cutoffPairTerm(pairForm, table.A[k], table.B[k], pairForm.elecScale * charge[i] * charge[j],
                                     dx * dx + dy * dy + dz * dz, f);
            if (gradient == nullptr || f == 0.0) continue;
            gradient[3 * j] += f * dx, gradient[3 * j + 1] += f * dy, gradient[3 * j + 2] += f * dz;
            gradient[3 * i] -= f * dx, gradient[3 * i + 1] -= f * dy, gradient[3 * i + 2] -= f * dz;
        }
    }
    return energy;
}

}  // namespace protmin
