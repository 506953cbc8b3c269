// The front door (protmin/protmin.h) against the program's own figures, central
// differences of its energy, and round trips through its output.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "app/json.h"
#include "protmin/protmin.h"
#include "testutil.h"

using namespace protmin;

namespace fs = std::filesystem;

namespace {

// Resolves a file under the entries/ subfolder of the test structures.
std::string entry(const std::string& name) { return testutil::structurePath("entries/" + name); }

// Load options that point only at the test data directory; every other field keeps its default.
LoadOptions withData() {
    LoadOptions o;
    o.dataDirectory = testutil::dataDir();
    return o;
}

// The option form's initial TOTAL at full precision, from its --result record.
double programTotal(const std::string& input, const std::vector<std::string>& extra = {}) {
    // The run uses -n 0, so it takes no steps and the record's initial energies are those of the
    // structure as read; -q and -o keep the scratch directory as the only place written.
    testutil::ScratchDir dir;
    std::vector<std::string> args{"-q", "-n", "0", "--result", "r.json", "-o", "out.pdb"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(input);
    const auto r = testutil::runProtmin(args, dir.path(), {"PROTMIN_DATA=" + testutil::dataDir()});
    EXPECT_EQ(r.status, 0) << r.errors;
    JsonValue record;
    std::string error;
    EXPECT_TRUE(parseJson(testutil::readFile((dir.path() / "r.json").string()), record, error)) << error;
    const JsonValue* initial = record.find("initial");
    // NaN when the record has no initial object or no total, so an EXPECT_NEAR against it fails
    // instead of passing by accident.
    return initial != nullptr ? initial->numberAt("total", NAN) : NAN;
}

TEST(Structure, ReadsWholeEntriesAsTheProgramDoes) {
    // Two chains without hydrogens: the hydrogens are built, both chains kept.
    Structure s(entry("complex_noh.pdb"), withData());
    const Energies e = s.energies();
    // The library and the executable must agree to six significant digits on the same entry.
    EXPECT_NEAR(e.total, programTotal(entry("complex_noh.pdb")), 1e-6 * std::fabs(e.total));
    // The total must be exactly the sum of the eight reported terms, up to rounding at 1e-9 of its
    // size.
    EXPECT_NEAR(e.total, e.bond + e.angle + e.dihedral + e.improper + e.vdw + e.vdw14 + e.elec + e.elec14,
                1e-9 * std::fabs(e.total));
    const std::vector<AtomInfo> atoms = s.atoms();
    ASSERT_EQ(atoms.size(), s.atomCount());
    // The first and last atoms lie on different chains, which shows both chains were kept.
    EXPECT_NE(atoms.front().chain, atoms.back().chain);
    EXPECT_FALSE(s.notes().empty());

    LoadOptions asGiven = withData();
    asGiven.buildHydrogens = false;
    // Loading with buildHydrogens off keeps only the atoms in the file, so the count drops.
    EXPECT_LT(Structure(entry("complex_noh.pdb"), asGiven).atomCount(), s.atomCount());
}

TEST(Structure, ForcesAreMinusTheGradientOfTheReportedEnergy) {
    Structure s(testutil::structurePath("trpcage.pdb"), withData());
    const std::vector<double> f = s.forces();
    const std::vector<double> x0 = s.coordinates();
    // With a central difference the truncation error falls as h squared, so a step of 1e-5 leaves
    // it well under the 1e-4 tolerance.
    const double h = 1e-5;
    // Coordinates are x, y, z per atom; with 304 atoms there are 912 numbers, so 911 is the last
    // z.
    for (std::size_t k : {0u, 1u, 200u, 601u, 911u}) {
        std::vector<double> x = x0;
        x[k] = x0[k] + h;
        s.setCoordinates(x);
        const double up = s.energies().total;
        x[k] = x0[k] - h;
        s.setCoordinates(x);
        const double down = s.energies().total;
        // Force is minus the derivative, estimated as -(E(x+h) - E(x-h)) / 2h; the tolerance 1e-4
        // * (1 + |f|) is absolute for small forces and relative for large ones.
        EXPECT_NEAR(f[k], -(up - down) / (2 * h), 1e-4 * (1.0 + std::fabs(f[k]))) << "coordinate " << k;
    }
}

TEST(Structure, MinimisesToleranceAndKeepsTheEndPoint) {
    Structure s(testutil::structurePath("trpcage.pdb"), withData());
    const double start = s.energies().total;
    MinimizeSettings m;
    m.phases = {{Method::SD, 20}, {Method::LBFGS, 2000}};
    m.rmsForceTolerance = 1.0;
    int calls = 0;
    // The callback always returns true, so it never asks to stop; it only counts how often it is
    // called.
    m.onIteration = [&calls](std::size_t, const IterationInfo&) { return ++calls > 0; };
    const Minimization r = s.minimize(m);
    ASSERT_EQ(r.results.size(), 2u);
    EXPECT_EQ(r.results.back().reason, StopReason::Tolerance);
    EXPECT_LE(r.rmsForce, 1.0);
    // One callback per iteration, summed over both phases.
    EXPECT_EQ(calls, r.iterations);
    // After minimize the structure holds the last phase's end point, not some other point it
    // visited.
    EXPECT_NEAR(s.energies().total, r.results.back().energy, 1e-9 * std::fabs(start));
    EXPECT_LT(s.energies().total, start);
}

TEST(Structure, RefusesWhatItCannotTake) {
    Structure s(testutil::structurePath("trpcage.pdb"), withData());
    std::vector<double> x = s.coordinates();
    // Runs the call and returns the thrown Error's kind as an int, or 0 when nothing is thrown.
    const auto kindOf = [](auto&& call) {
        try {
            call();
        } catch (const Error& e) {
            return static_cast<int>(e.kind());
        }
        return 0;
    };
    EXPECT_EQ(kindOf([&] { s.setCoordinates(std::vector<double>(x.begin(), x.end() - 1)); }), 3);
    // Numbers that are not finite are refused whole, before anything moves.
    const std::vector<double> before = s.coordinates();
    // Every coordinate is shifted and one is made NaN, so a partial update would show up in the
    // check below.
    for (std::size_t k = 0; k < x.size(); ++k) x[k] += 0.01;
    x[4] = NAN;
    EXPECT_EQ(kindOf([&] { s.setCoordinates(x); }), 6);
    EXPECT_EQ(kindOf([&] { s.turn(5, "phi", INFINITY); }), 6);
    // Each of the three double settings is made NaN in turn through a pointer to member.
    for (double MinimizeSettings::*number : {&MinimizeSettings::rmsForceTolerance,
                                             &MinimizeSettings::maxForceTolerance, &MinimizeSettings::maxStep}) {
        MinimizeSettings m;
        m.*number = NAN;
        EXPECT_EQ(kindOf([&] { s.minimize(m); }), 6);
    }
    // None of the refused calls moved a single coordinate.
    EXPECT_EQ(s.coordinates(), before);
    EXPECT_EQ(kindOf([&] { s.turn(5, "omega", 10.0); }), 3);
    EXPECT_EQ(kindOf([&] { (void)s.torsion(0, "phi"); }), 3);
    EXPECT_EQ(kindOf([&] { (void)s.torsion(5, "kappa"); }), 3);
    // Residue 1 is a valid index whose phi simply does not exist, so the answer is an empty
    // optional and not an Error; index 0 is out of range and throws.
    EXPECT_FALSE(s.torsion(1, "phi").has_value());  // the first residue has no phi
    EXPECT_EQ(kindOf([] { Structure(testutil::structurePath("nope.pdb"), withData()); }), 3);
    EXPECT_EQ(kindOf([] {
                  LoadOptions o;
                  o.dataDirectory = "/nonexistent";
                  Structure(testutil::structurePath("trpcage.pdb"), o);
              }),
              1);
}

TEST(Structure, WritesWhatItReadsBack) {
    testutil::ScratchDir dir;
    Structure s(testutil::structurePath("trpcage.pdb"), withData());
    s.turn(5, "chi1", 40.0);
    for (const char* name : {"out.pdb", "out.cif"}) {
        const std::string path = (dir.path() / name).string();
        s.write(path);
        // The mmCIF file is only checked to exist, since the reader is not given it.
        if (std::string(name) == "out.cif") continue;  // the reader takes PDB
        LoadOptions again = withData();
        // Hydrogens are not rebuilt on reading, so the atom count must match what was written.
        again.buildHydrogens = false;
        Structure back(path, again);
        const std::vector<double> a = s.coordinates(), b = back.coordinates();
        ASSERT_EQ(a.size(), b.size());
        // PDB coordinates carry three decimals, so a round trip may differ by half of 0.001.
        for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 5e-4);
    }
    EXPECT_TRUE(fs::exists(dir.path() / "out.cif"));
}

}  // namespace
