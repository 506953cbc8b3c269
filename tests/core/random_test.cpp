#include "protmin/core/random.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

using namespace protmin;

namespace {

std::vector<double> myrandSequence(std::int32_t seed, int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) out.push_back(myrand(&seed));
    return out;
}

// A stream from s draws what myrand draws from -|s|, whatever the sign of s;
// interleaving two streams changes neither, which one shared table would.
TEST(RandomStream, OwnsItsSequence) {
    for (std::int32_t seed : {-5, 5, -123456, 0}) {
        SCOPED_TRACE(seed);
        const std::vector<double> expected = myrandSequence(seed > 0 ? -seed : seed, 300);
        RandomStream a(seed), b(seed);
        std::int32_t other = -99;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(a(), expected[i]) << i;
            myrand(&other);  // the process-wide table moves on between draws
            ASSERT_EQ(b(), expected[i]) << i;
        }
    }
    EXPECT_EQ(myrandSequence(0, 50), myrandSequence(-1, 50));
}

// myrand is the process-wide stream's table with the caller's seed.
TEST(RandomStream, MyrandDrawsFromTheProcessTable) {
    std::int32_t seed = -5;
    const double first = myrand(&seed);
    std::int32_t again = seed;
    const double next = myrand(&again);
    std::int32_t outside = -5;
    RandomStream& process = processRandomStream();
    EXPECT_EQ(process.draw(outside), first);
    EXPECT_EQ(process.draw(outside), next);
    EXPECT_EQ(outside, again);
}

}  // namespace
