// The non-bonded pairs within a cut-off: the pairs of a list of runs (the kernel
// runs of an objective) that lie within R, through cluster-pair lists built from
// a spatial grid in O(N) and the cluster kernels (kernels/clusterkernel.h, which
// also gives the pair's form). The list takes pairs out to R + buffer and is
// rebuilt only when some atom has moved more than half the buffer since it was
// built, so every pair within R is always on it: the energy is the same function
// of x whichever list is current (the order of the sums, and so the last bits,
// follow the list).
//
// The electrostatic form is shifted (by crf below the switch); the shift also
// acts between the pairs the runs leave out (bonded neighbours, 1-4 pairs)
// within R, as the form less the bare pair (c qi qj (krf s - crf) with the 4r
// dielectric, -c qi qj crf below the switch with Coulomb), and on each charge,
// -c crf qi^2 / 2: a neighbourhood of zero net charge then sums to nearly what
// all pairs give, where leaving those terms out would shift the energy by some
// c crf sum(qi^2) / 2 (hundreds of kcal/mol for a small protein).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kernels/clusterkernel.h"
#include "protmin/forcefield/pair_classes.h"
#include "protmin/topology/terms.h"

namespace protmin {

// Defaults: the cut-off the option form chooses, the Verlet buffer, and the width
// over which van der Waals is switched off (from R - width to R).
constexpr double kDefaultCutoff = 12.0;
constexpr double kVerletBuffer = 1.5;
constexpr double kSwitchWidth = 2.0;

// The pair's form for a cut-off R; elecScale as the kernels take it (332 / eps, or
// 332 / 4 with the 4r dielectric). A switch wider than R starts at 0.
CutoffForm cutoffForm(double radius, double elecScale, bool distanceDependent);

// One pair of the form, plainly: energy (vdW and elec parts into *vdw and *elec
// when not null) and f = (dE/dr) / r; qq already scaled. Zero beyond R and at r = 0.
double cutoffPairTerm(const CutoffForm& form, double A, double B, double qq, double s, double& f,
                      double* vdw = nullptr, double* elec = nullptr);

// How the rows are cut into chunks, each with its own gradient block: so many
// list entries a chunk, at most maxChunks (by the list alone, never by the
// threads); while the blocks together hold more than bufferCopies gradients the
// chunks halve, down to minChunks. The defaults serve every size; tests shrink
// them to reach the halving on small structures.
struct CutoffChunking {
    std::size_t entriesPerChunk = 2048;
    std::size_t maxChunks = 256;
    std::size_t minChunks = 16;
    std::size_t bufferCopies = 8;
};

class CutoffPairs {
public:
    // As KernelPairs: one charge per atom, the runs below that count, each atom a
    // class of the table. Pairs the runs do not name never count.
    CutoffPairs(PairClassTable table, std::vector<double> charge, const std::vector<PairRun>& runs, double elecScale,
                bool distanceDependent, double radius, double buffer = kVerletBuffer);
    CutoffPairs(const CutoffPairs&) = delete;
    CutoffPairs& operator=(const CutoffPairs&) = delete;

    double radius() const { return cut; }
    const CutoffForm& form() const { return pairForm; }

    // bonded() (run as one task beside the pairs; it may fill the gradient) plus
    // the pairs within R at x; with a gradient, theirs is added afterwards. The
    // same bits on any number of threads. Not finite coordinates give NaN.
    double evaluate(const double* x, double* gradient, const std::function<double()>& bonded = {}) const;
    // The two parts of the energy at x, apart.
    void terms(const double* x, double& vdw, double& elec) const;
    // The same energy pair by pair over the runs: the oracle (O(pairs)).
    double reference(const double* x, double* gradient) const;

    // Of the current list (0 before the first evaluation): cluster pairs, and how
    // many times a list was built.
    std::size_t clusterPairs() const;
    std::size_t builds() const;
    // Chunks of the current list (0 before the first evaluation).
    std::size_t chunks() const;
    // Takes effect from the next list; the current one is dropped.
    void setChunking(const CutoffChunking& c);

private:
    struct List;
    // Per-evaluation arrays, kept between evaluations: allocating them afresh
    // costs page faults in proportion to the size at every evaluation.
    struct Scratch {
        std::vector<double> x, y, z, gradient, chunkEnergy;
    };
    std::unique_ptr<Scratch> takeScratch() const;
    void keepScratch(std::unique_ptr<Scratch> s) const;
    double run(const List& list, const double* x, double* gradient, const ClusterTable& table,
               const CutoffForm& form, const std::function<double()>& bonded) const;
    std::shared_ptr<const List> current(const double* x) const;
    std::shared_ptr<const List> build(const double* x) const;

    int atoms = 0;
    PairClassTable table;
    std::vector<double> charge, zeros;
    std::vector<PairRun> runs;
    // The pairs the runs leave out between atoms they do name, both ways:
    // excluded[excludedStart[a] .. excludedStart[a + 1] - 1].
    std::vector<std::size_t> excludedStart;
    std::vector<std::int32_t> excluded;
    std::vector<std::pair<std::int32_t, std::int32_t>> left;  // the same pairs once, a < b
    double selfEnergy = 0.0;
    // The form's shift on the left-out pairs and the charges; with a
    // gradient, theirs added.
    double fieldCorrection(const double* x, double* gradient) const;
    CutoffForm pairForm;
    double cut = 0.0, buffer = 0.0;
    mutable std::mutex lock;
    mutable std::shared_ptr<const List> list;
    mutable std::size_t built = 0;
    CutoffChunking chunking;
    mutable std::vector<std::unique_ptr<Scratch>> scratch;  // idle ones, under `lock`
};

}  // namespace protmin
