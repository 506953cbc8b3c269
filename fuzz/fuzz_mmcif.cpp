// libFuzzer entry point; the checks live in harness.cpp.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzing::verdict(fuzzing::checkMmcif(data, size, PROTMIN_FUZZ_DATA_DIR));
}
