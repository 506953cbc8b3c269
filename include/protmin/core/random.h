// The system's random number generator: Park-Miller minimal standard with a
// 32-entry Bays-Durham shuffle, uniform on (0, 1) and never above 0.99999988.
// A RandomStream holds the whole state, so a caller that owns one owns its
// sequence; myrand draws from one process-wide stream's shuffle table with a
// seed the caller keeps, as the toolkit always has.
#pragma once

#include <cstdint>

namespace protmin {

class RandomStream {
public:
    // The stream from seed s is the sequence myrand gives from -|s| on a fresh
    // table (0 counts as 1): two streams built alike draw alike.
    explicit RandomStream(std::int32_t seed = -5);

    double operator()() { return draw(seed); }

    // One draw with this stream's shuffle table and a seed kept elsewhere. A seed
    // <= 0 (or a table never filled) refills the table from that seed first.
    double draw(std::int32_t& outsideSeed);

    std::int32_t seed;

private:
    std::int32_t iy = 0;
    std::int32_t iv[32] = {};
};

// The stream whose table myrand shares between all its callers.
RandomStream& processRandomStream();

// One draw from the process-wide table with the caller's seed; a seed <= 0
// reinitialises the table.
double myrand(std::int32_t* seed);

}  // namespace protmin
