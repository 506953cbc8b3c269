// Pairs with the atoms an entry keeps fixed (ligands, ions, water): every kernel
// against the pair-by-pair reference, the gradient against central differences,
// and the whole entry's energy with them against the same entry stripped: the
// difference is exactly their pair sum.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "forcefield/fixed_pairs.h"
#include "kernels/pairkernel.h"
#include "protmin/prepare/pipeline.h"
#include "protmin/prepare/structure.h"
#include "testutil.h"

using namespace protmin;

namespace {

struct Entry {
    Structure structure;
    std::vector<FixedAtom> fixed;
    explicit Entry(const std::string& path) : structure(path) {
        KeptAtomTable table;
        table.read(testutil::dataDir() + "/kept_atoms.tsv");
        fixed = fixedAtomsOf(structure.prepared().layout, table);
    }
};

std::string complexPath() { return testutil::structurePath("entries/complex.pdb"); }

TEST(FixedPairs, EveryKernelAgreesWithTheReference) {
    Entry e(complexPath());
    ASSERT_EQ(e.fixed.size(), 8u);  // three waters, one sulfate
    const FixedPairs pairs(e.structure.prepared().structure, e.fixed, 1.0);
    const std::vector<double> x = e.structure.coordinates();
    std::vector<double> gRef(x.size(), 0.0);
    double vdw = 0.0, elec = 0.0;
    const double ref = pairs.referenceEvaluate(x.data(), gRef.data(), &vdw, &elec);
    EXPECT_NE(vdw, 0.0);
    EXPECT_NE(elec, 0.0);  // the waters are charged
    EXPECT_DOUBLE_EQ(ref, vdw + elec);
    const std::string before = pairKernelName();
    for (int k = 0; k < pairKernelCount(); ++k) {
        ASSERT_TRUE(selectPairKernel(pairKernelAt(k)->name));
        std::vector<double> g(x.size(), 0.0);
        const double fast = pairs.evaluate(x.data(), g.data());
        EXPECT_NEAR(fast, ref, 1e-11 * std::fabs(ref)) << pairKernelName();
        double scale = 0.0;
        for (double v : gRef) scale = std::max(scale, std::fabs(v));
        for (std::size_t i = 0; i < g.size(); ++i) ASSERT_NEAR(g[i], gRef[i], 1e-10 * scale) << pairKernelName() << " " << i;
    }
    selectPairKernel(before.c_str());
}

TEST(FixedPairs, GradientMatchesCentralDifferences) {
    Entry e(complexPath());
    const FixedPairs pairs(e.structure.prepared().structure, e.fixed, 1.0);
    std::vector<double> x = e.structure.coordinates();
    std::vector<double> g(x.size(), 0.0);
    pairs.evaluate(x.data(), g.data());
    // The atoms nearest each water feel it most.
    for (const FixedAtom& f : e.fixed) {
        std::size_t nearest = 0;
        double best = 1e300;
        for (std::size_t i = 0; 3 * i < x.size(); ++i) {
            const double d = std::hypot(x[3 * i] - f.x, x[3 * i + 1] - f.y, x[3 * i + 2] - f.z);
            if (d < best) best = d, nearest = i;
        }
        for (int c = 0; c < 3; ++c) {
            const std::size_t k = 3 * nearest + c;
            const double h = 1e-5, keep = x[k];
            x[k] = keep + h;
            const double up = pairs.evaluate(x.data(), nullptr);
            x[k] = keep - h;
            const double down = pairs.evaluate(x.data(), nullptr);
            x[k] = keep;
            EXPECT_NEAR(g[k], (up - down) / (2 * h), 1e-6 * std::max(1.0, std::fabs(g[k]))) << nearest << " " << c;
        }
    }
}

// Kept atoms add their pairs with the protein to vdW and Electrostatic and to the
// minimised function, and never move.
TEST(FixedPairs, WholeEntryCountsThemAndHoldsThemStill) {
    Entry e(complexPath());
    LoadOptions strip;
    strip.keepOthers = false;
    Structure stripped(complexPath(), strip);
    ASSERT_EQ(stripped.atomCount(), e.structure.atomCount());
    const FixedPairs pairs(e.structure.prepared().structure, e.fixed, 1.0);
    const std::vector<double> x = e.structure.coordinates();
    double vdw = 0.0, elec = 0.0;
    pairs.referenceEvaluate(x.data(), nullptr, &vdw, &elec);
    const Energies with = e.structure.energies(), without = stripped.energies();
    EXPECT_NEAR(with.vdw - without.vdw, vdw, 1e-9 * std::fabs(without.vdw));
    EXPECT_NEAR(with.elec - without.elec, elec, 1e-9 * std::fabs(without.elec));
    EXPECT_NEAR(with.total - without.total, vdw + elec, 1e-9 * std::fabs(without.total));

    // Forces include them: the difference is the pairs' gradient.
    const std::vector<double> fWith = e.structure.forces(), fWithout = stripped.forces();
    std::vector<double> g(x.size(), 0.0);
    pairs.evaluate(x.data(), g.data());
    for (std::size_t k = 0; k < g.size(); ++k) ASSERT_NEAR(fWithout[k] - fWith[k], g[k], 1e-8) << k;

    std::string keptBefore, keptAfter;
    const auto hetatm = [](const std::string& text) {
        std::string out;
        for (std::size_t at = text.find("\nHETATM"); at != std::string::npos; at = text.find("\nHETATM", at + 1))
            out += text.substr(at + 1, 80);
        return out;
    };
    keptBefore = hetatm(e.structure.pdbText());
    MinimizeSettings settings;
    settings.phases = {Phase{Method::LBFGS, 30}};
    e.structure.minimize(settings);
    keptAfter = hetatm(e.structure.pdbText());
    EXPECT_FALSE(keptBefore.empty());
    // The same records, serials aside (the protein's count has not changed).
    EXPECT_EQ(keptAfter, keptBefore);
}

}  // namespace
