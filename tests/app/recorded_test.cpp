// Whole runs against the outputs recorded with the pair-by-pair evaluation
// (tests/data/recorded).
//
// Steepest descent is stable: its report and structure match to the printed
// digits. The conjugate-gradient step fits a parabola through energies 1e-5 apart,
// which turns last-bit differences of the energy sum (any other summation order,
// even an exact one) into differences in the fourth printed digit after twenty
// iterations; those runs are held to that.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using namespace protmin;

namespace fs = std::filesystem;

namespace {

std::string recorded(const std::string& file) {
    return testutil::readFile((fs::path(PROTMIN_TEST_STRUCTURES) / "recorded" / file).string());
}

// The numbers of a text, in order (words that do not parse are skipped).
std::vector<double> numbersOf(const std::string& text) {
    std::vector<double> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        if (end != word.c_str() && *end == '\0') out.push_back(v);
    }
    return out;
}

std::vector<double> coordinatesOf(const std::string& pdbText) {
    std::vector<double> out;
    std::istringstream in(pdbText);
    std::string line;
    while (std::getline(in, line))
        for (std::size_t col : {30u, 38u, 46u}) out.push_back(std::strtod(line.substr(col, 8).c_str(), nullptr));
    return out;
}

struct Outputs {
    std::string report, structure;
    int status = -1;
};

Outputs run(const std::string& name, const std::string& second) {
    testutil::ScratchDir dir;
    const std::string input = name + ".pdb";
    fs::copy_file(testutil::structurePath(input), dir.path() / input);
    const auto r = testutil::runProtmin({input, "SD", second, "20", "20"}, dir.path(),
                                        {"PROTMIN_DATA=" + testutil::dataDir()});
    return {r.output, testutil::readFile((dir.path() / ("S" + input)).string()), r.status};
}

class Recorded : public ::testing::TestWithParam<const char*> {};

TEST_P(Recorded, SteepestDescentRunsMatchToThePrintedDigits) {
    const std::string name = GetParam();
    const Outputs r = run(name, "SD");
    ASSERT_EQ(r.status, 0) << r.report;
    EXPECT_EQ(r.report, recorded(name + ".SD-SD-20-20.report"));
    EXPECT_EQ(r.structure, recorded(name + ".SD-SD-20-20.pdb"));
}

TEST_P(Recorded, ConjugateGradientRunsMatchToTheirSensitivity) {
    const std::string name = GetParam();
    const Outputs r = run(name, "CG");
    ASSERT_EQ(r.status, 0) << r.report;
    const std::vector<double> now = numbersOf(r.report);
    const std::vector<double> then = numbersOf(recorded(name + ".SD-CG-20-20.report"));
    ASSERT_EQ(now.size(), then.size());
    for (std::size_t k = 0; k < now.size(); ++k)
        EXPECT_NEAR(now[k], then[k], 5e-3 * std::fabs(then[k])) << "number " << k;
    const std::vector<double> x = coordinatesOf(r.structure);
    const std::vector<double> x0 = coordinatesOf(recorded(name + ".SD-CG-20-20.pdb"));
    ASSERT_EQ(x.size(), x0.size());
    double worst = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) worst = std::max(worst, std::fabs(x[k] - x0[k]));
    EXPECT_LE(worst, 0.01) << "largest coordinate difference (A)";
}

INSTANTIATE_TEST_SUITE_P(Shipped, Recorded, ::testing::Values("trpcage", "bpti", "ubiquitin"));

// Two runs, and runs on one and on two threads, write the same bytes.
TEST(Recorded, RunsAreDeterministicAcrossThreadCounts) {
    std::string reference;
    for (const char* threads : {"1", "2", "2", "5"}) {
        testutil::ScratchDir dir;
        fs::copy_file(testutil::structurePath("bpti.pdb"), dir.path() / "bpti.pdb");
        const auto r = testutil::runProtmin({"bpti.pdb", "SD", "CG", "5", "5"}, dir.path(),
                                            {"PROTMIN_DATA=" + testutil::dataDir(),
                                             std::string("PROTMIN_THREADS=") + threads});
        ASSERT_EQ(r.status, 0);
        const std::string out = r.output + testutil::readFile((dir.path() / "Sbpti.pdb").string());
        if (reference.empty()) reference = out;
        EXPECT_EQ(out, reference) << threads << " threads";
    }
}

}  // namespace
