// exit_status: the programs' exit statuses, one table for both command forms and
// protmin-batch, and the one mapping from the library's error kinds to them.
#pragma once

#include "protmin/core/error.h"

namespace protmin {

enum ExitStatus : int {
    kExitOk = 0,
    kExitDataMissing = 1,  // a data file cannot be opened or is damaged
    kExitUsage = 2,        // bad command line, or outputs that would overwrite each other
    kExitBadInput = 3,     // the input cannot be read or minimised as it stands
    kExitOutput = 4,       // an output (or the report) cannot be written
    kExitNoMemory = 5,     // an allocation failed
    kExitNotFinite = 6,    // an energy or coordinate is not finite, or does not fit the PDB columns
};

// protmin-batch: every input ran, but some did not succeed.
inline constexpr int kBatchRunsFailed = 1;

constexpr ExitStatus exitStatusOf(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::DataMissing: return kExitDataMissing;
    case ErrorKind::Usage: return kExitUsage;
    case ErrorKind::BadInput: return kExitBadInput;
    case ErrorKind::Output: return kExitOutput;
    case ErrorKind::NoMemory: return kExitNoMemory;
    case ErrorKind::NotFinite: return kExitNotFinite;
    }
    return kExitBadInput;
}

}  // namespace protmin
