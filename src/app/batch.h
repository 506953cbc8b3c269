// batch: protmin-batch, many structures minimised at once. Each input runs as a
// child process of the option form (one thread each by default, several at a
// time), so a crash or a fatal error in one never touches the others. Every input
// leaves its structure, its JSON record and its log in the output directory, and
// the summary (CSV and JSON lines) has a row for each, whatever became of it.
#pragma once

#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/json.h"

namespace protmin {

struct BatchOptions {
    bool help = false, version = false;
    std::string outputDir;
    std::vector<std::string> inputs;  // files and directories, as given
    std::vector<std::string> lists;   // list files
    int jobs = 0;                     // inputs running at once; 0: all cores
    int threads = 1;                  // threads of each run
    double timeout = 0.0;             // seconds per input; 0: none
    bool force = false;               // rerun inputs already done
    bool quiet = false;
    int progress = -1;                // -1: when standard error is a terminal
    std::string protmin;              // empty: $PROTMIN_BIN, else beside this program
    std::vector<std::string> passThrough;  // protmin options, after "--"
};

// Fills `options` from argv[1..]; false with a message in `error` on bad usage,
// protmin options after "--" included (checked with protmin's own parser).
bool parseBatchOptions(int argc, char** argv, BatchOptions& options, std::string& error);

struct BatchInput {
    std::string path;  // as given, or joined to its list file's directory
    std::string stem;  // file name without its last extension: names its outputs
};

// The inputs in order: the arguments (files as given, directories as their *.pdb
// and *.ent files sorted by name, but for the *_min ones a batch writes), then the
// list files line by line. A file named twice runs once; two files with one stem
// would write the same outputs, and an output in options.outputDir may be one of
// the inputs: errors naming both.
bool collectInputs(const BatchOptions& options, std::vector<BatchInput>& inputs, std::string& error);

// The summary's CSV header and the row of one input's summary object.
std::string summaryCsvHeader();
std::string summaryCsvRow(const JsonValue& row);

std::string batchUsageText();

// The whole batch; returns its exit status (app/exit_status.h, or 128 + the signal that
// interrupted it).
int runBatch(const BatchOptions& options);

}  // namespace protmin
