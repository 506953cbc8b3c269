// Replays the fuzz seed corpus and every input that once failed a fuzz check
// (fuzz/regressions/<target>/) through the same checks, in the ordinary and the
// sanitizer builds alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "testutil.h"

using namespace protmin;

namespace fs = std::filesystem;

namespace {

using Check = std::string (*)(const std::uint8_t*, std::size_t);

// These wrappers supply the test data directory, so each target fits the Check signature.
std::string checkRunWithShippedData(const std::uint8_t* data, std::size_t size) {
    return fuzzing::checkRun(data, size, testutil::dataDir());
}

std::string checkEntryWithShippedData(const std::uint8_t* data, std::size_t size) {
    return fuzzing::checkEntry(data, size, testutil::dataDir());
}

std::string checkMmcifWithShippedData(const std::uint8_t* data, std::size_t size) {
    return fuzzing::checkMmcif(data, size, testutil::dataDir());
}

std::string checkOptionRunWithShippedData(const std::uint8_t* data, std::size_t size) {
    return fuzzing::checkOptionRun(data, size, testutil::dataDir());
}

struct Target {
    // The name picks the corpus and regression subdirectories and also names the test instance.
    const char* name;
    Check check;
};

const Target targets[] = {{"pdb", fuzzing::checkPdb},
                          {"parameter", fuzzing::checkParameter},
                          {"library", fuzzing::checkLibrary},
                          {"run", checkRunWithShippedData},
                          {"entry", checkEntryWithShippedData},
                          {"mmcif", checkMmcifWithShippedData},
                          {"option_run", checkOptionRunWithShippedData}};

class FuzzCorpus : public testing::TestWithParam<Target> {};

TEST_P(FuzzCorpus, EveryInputPassesItsChecks) {
    std::vector<fs::path> inputs;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(PROTMIN_FUZZ_DIR) / kind / GetParam().name;
        // A target may lack either directory, but not both (see below).
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    // directory_iterator order is unspecified, so inputs are sorted to get a fixed run order.
    std::sort(inputs.begin(), inputs.end());
    // A misnamed or empty directory would otherwise pass with nothing checked.
    ASSERT_FALSE(inputs.empty()) << "no seed for " << GetParam().name;
    for (const fs::path& input : inputs) {
        const std::string bytes = testutil::readFile(input.string());
        std::string failure;
        // Anything the checks print is captured rather than written into the test log.
        testutil::captureStdout([&] {
            failure = GetParam().check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        });
        // A check returns an empty string when the input passes, otherwise a description of the
        // failure.
        EXPECT_EQ(failure, "") << input;
    }
}

// Each instance is named after its target, e.g. the "pdb" instance ends in "/pdb".
INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
