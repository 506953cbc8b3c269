// Draws from a stream of its own and from the process-wide one, and says where
// the library finds its data and whether the parameter file is there.
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "config.h"
#include "random.h"

int main() {
    RandomStream stream(5);
    std::int32_t seed = -5;
    const double own = stream(), shared = myrand(&seed);
    std::printf("consumer draws %.6f %.6f\n", own, shared);
    const std::string data = dataDirectory();
    std::printf("data directory: %s (%s)\n", data.c_str(),
                std::filesystem::is_regular_file(data + "/parm94.dat") ? "parm94.dat found" : "no parm94.dat");
    return 0;
}
