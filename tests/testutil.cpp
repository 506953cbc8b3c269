/*
 * Gives the tests file locations, throwaway directories, hand-built atoms, output capture and
 * child-process runs. ScratchDir owns a uniquely named temporary directory. runProgram uses one to
 * hold a child's redirected stdout and stderr until the parent reads them back. captureStdout and
 * runProgram both flush C stdio before swapping descriptors or forking, so text buffered earlier
 * lands where it belongs.
 */
#include "testutil.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

using namespace protmin;

namespace testutil {

std::string structurePath(const std::string& name) { return std::string(PROTMIN_TEST_STRUCTURES) + "/" + name; }
std::string dataDir() { return PROTMIN_TEST_DATA_DIR; }

// Each name joins the process id and a random number. create_directory returns false when the name
// is taken, so the loop draws again until it makes a new directory.
ScratchDir::ScratchDir() {
    std::random_device rd;
    for (;;) {
        dir = std::filesystem::temp_directory_path() /
              ("protmin-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        if (std::filesystem::create_directory(dir)) break;
    }
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir, ec);
}

std::string ScratchDir::write(const std::string& name, const std::string& contents) const {
    const auto p = dir / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    return p.string();
}

pdbRecord& appendAtom(pdb& structure, const std::string& name, const std::string& resName,
                      unsigned resSeq, double x, double y, double z) {
    pdbRecord r;
    r.recordName = "ATOM";
    // The serial is taken before push_back, so the nth atom appended gets serial n.
    r.serial = static_cast<unsigned>(structure.atoms.size() + 1);
    r.atomName = name;
    r.resName = resName;
    r.resSeq = resSeq;
    r.x = x;
    r.y = y;
    r.z = z;
    const std::string n = r.getAtomName();
    r.mainChain = n == "N" || n == "CA" || n == "C" || n == "O" || n == "CB";
    structure.atoms.push_back(r);
    structure.numAtoms = static_cast<unsigned>(structure.atoms.size());
    // The reference lasts only until the next append, which may reallocate atoms.
    return structure.atoms.back();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline, and a final newline adds no empty line: "a\n\nb\n" gives "a",
    // "", "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only protmin::Error is caught; other exceptions reach the caller, and message is left untouched
// on success.
bool succeeds(const std::function<void()>& fn, std::string& message, protmin::ErrorKind* kind) {
    try {
        fn();
        return true;
    } catch (const protmin::Error& e) {
        message = e.what();
        if (kind != nullptr) *kind = e.kind();
        return false;
    }
}

std::string captureStdout(const std::function<void()>& fn) {
    std::fflush(stdout);
    std::cout.flush();
    std::FILE* tmp = std::tmpfile();
    // The real descriptor 1 is kept in saved and then pointed at the temporary file, so printf and
    // std::cout both land there.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(tmp), STDOUT_FILENO);
    fn();
    // This flush must come before descriptor 1 is restored, or fn's buffered output would escape
    // the capture.
    std::fflush(stdout);
    std::cout.flush();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string out;
    std::rewind(tmp);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    std::fclose(tmp);
    return out;
}

RunResult runProtmin(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::vector<std::string>& env, const std::function<void()>& inChild) {
    return runProgram(PROTMIN_EXE, args, cwd, env, inChild);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, const std::vector<std::string>& env,
                     const std::function<void()>& inChild) {
    ScratchDir capture;
    const std::string outPath = (capture.path() / "stdout").string();
    const std::string errPath = (capture.path() / "stderr").string();
    // Unflushed stdout would otherwise be copied into the child and written twice.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::FILE* o = std::freopen(outPath.c_str(), "w", stdout);
        std::FILE* e = std::freopen(errPath.c_str(), "w", stderr);
        if (o == nullptr || e == nullptr) ::_exit(127);
        if (inChild) inChild();
        std::vector<char*> argv;
        std::string exe = program;
        argv.push_back(exe.data());
        // execv takes mutable char*, so the program and arguments are copied; argv[0] is the
        // program path and nullptr ends the list.
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult r;
    // A child ended by a signal reports -1. A failed chdir, redirect or execv exits with 127,
    // which cannot be told apart from the program's own 127.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = readFile(outPath);
    r.errors = readFile(errPath);
    return r;
}

}  // namespace testutil
