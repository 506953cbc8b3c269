// protmin-batch: many structures minimised at once, one protmin process each.
//   protmin-batch -o DIR [options] INPUT... [-- PROTMIN-OPTIONS]
// Exit statuses are listed in --help and the README.

#include <cstdio>
#include <new>
#include <string>

#include "app/batch.h"

using namespace protmin;

int main(int argc, char** argv) {
    try {
        BatchOptions options;
        std::string error;
        if (!parseBatchOptions(argc, argv, options, error)) {
            std::fprintf(stderr, "protmin-batch: %s\nTry 'protmin-batch --help'.\n", error.c_str());
            return kExitUsage;
        }
        return runBatch(options);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "protmin-batch: not enough memory\n");
        return kExitNoMemory;
    }
}
