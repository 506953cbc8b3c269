// Helpers shared by the tests: paths of the shipped structures and data, scratch
// directories, capturing standard output, running the protmin executable.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "protmin/core/error.h"
#include "protmin/io/pdb.h"
#include "kernels/pairkernel.h"
#include "core/parallel.h"

namespace testutil {

// A shipped structure (trpcage.pdb, bpti.pdb, ubiquitin.pdb) under tests/data.
std::string structurePath(const std::string& name);
// The data directory of the source tree (parm94.dat, nAminoRad/).
std::string dataDir();

// A fresh empty directory, removed when the object goes out of scope.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return dir; }
    // Writes a file in the directory and returns its full path.
    std::string write(const std::string& name, const std::string& contents) const;

private:
    std::filesystem::path dir;
};

std::string readFile(const std::string& path);
// The lines of a text, without their ends.
std::vector<std::string> linesOf(const std::string& text);

// Appends an ATOM record with the next serial (its 1-based position) and the
// main-chain flag a read line would get, and updates numAtoms. Callers set the
// force-field fields they need on the returned record.
protmin::pdbRecord& appendAtom(protmin::pdb& structure, const std::string& name, const std::string& resName,
                      unsigned resSeq, double x = 0.0, double y = 0.0, double z = 0.0);

// Runs fn, a library call; false with the message (and kind) of the
// protmin::Error it throws.
bool succeeds(const std::function<void()>& fn, std::string& message, protmin::ErrorKind* kind = nullptr);

// Runs fn and returns what it wrote to standard output (C stdio and iostreams).
std::string captureStdout(const std::function<void()>& fn);

struct RunResult {
    int status = -1;     // exit status
    std::string output;  // standard output
    std::string errors;  // standard error
};
// Runs the protmin executable with the given arguments in directory cwd.
// Extra environment assignments ("NAME=value") are added to the child's environment.
// `inChild`, when given, runs in the child just before the program starts (to set
// a resource limit, say).
RunResult runProtmin(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::vector<std::string>& env = {}, const std::function<void()>& inChild = nullptr);
// The same for any executable.
RunResult runProgram(const std::string& exe, const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::vector<std::string>& env = {}, const std::function<void()>& inChild = nullptr);

// Restores the default thread count however a test ends.
struct ThreadsGuard {
    ~ThreadsGuard() { protmin::setThreadCount(0); }
};

// Makes a kernel the active one for a test's lifetime; `runs` is false (and
// nothing changes) when this CPU cannot run it.
struct KernelGuard {
    const char* before = protmin::pairKernelName();
    bool runs;
    explicit KernelGuard(const char* name) : runs(protmin::selectPairKernel(name)) {}
    ~KernelGuard() { protmin::selectPairKernel(before); }
};

}  // namespace testutil
