/*
 * Runs the example program as a child process from a scratch directory and checks its exit status
 * and its merged standard output and error. The success case compares the start of that output
 * with the library's own clash count for the same prepared input. It also checks that the written
 * PDB keeps every atom's name and residue number in order. The failure cases map a missing
 * argument, an unreadable input, an input without atoms and an unwritable output to exit codes 2,
 * 3, 3 and 4.
 */
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "protmin/data/Parameter.h"
#include "protmin/toolkit/clash.h"
#include "protmin/io/pdb.h"
#include "protmin/prepare/pipeline.h"
#include "testutil.h"

using namespace protmin;

namespace {

struct Outcome {
    // -1 means the child did not exit normally.
    int status = -1;
    std::string output;
};

// Runs the example in `dir` with its output captured.
Outcome runExample(const std::string& args, const testutil::ScratchDir& dir) {
    const std::string out = (dir.path() / "stdout.txt").string();
    // Paths are single-quoted for the shell, and 2>&1 merges error output into the same file.
    const std::string command = "cd '" + dir.path().string() + "' && '" PROTMIN_EXAMPLE_EXE "' " +
                                args + " > '" + out + "' 2>&1";
    const int raw = std::system(command.c_str());
    Outcome o;
    // std::system returns a wait status, so a child killed by a signal is recorded as -1 rather
    // than an exit code.
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.output = testutil::readFile(out);
    return o;
}

TEST(ClashExample, RemovesClashesFromTrpcage) {
    testutil::ScratchDir dir;
    const Outcome o = runExample("'" + testutil::structurePath("trpcage.pdb") + "' out.pdb", dir);
    ASSERT_EQ(o.status, 0) << o.output;

    // The first line is the library's own count of the input, built the same way.
    PreparedStructure p;
    prepareStructure(testutil::structurePath("trpcage.pdb"), testutil::dataDir(), parm,
                                 p);
    const std::string before =
        testutil::captureStdout([&] { countClashes(p.structure, p.residues.get()); });
    ASSERT_EQ(o.output.substr(0, before.size()), before);
    unsigned all = 0, mainMain = 0;
    // sscanf returns 2 only when the line holds both counts.
    EXPECT_EQ(std::sscanf(o.output.c_str() + before.size(),
                          "Initial All Clash = %u   Only main main  clash %u\n", &all, &mainMain),
              2)
        << o.output;

    pdb in, out;
    ASSERT_TRUE(in.read(testutil::structurePath("trpcage.pdb")));
    ASSERT_TRUE(out.read((dir.path() / "out.pdb").string()));
    ASSERT_EQ(out.numAtoms, in.numAtoms);
    // Atom order, names and residue numbers must come through the run unchanged.
    for (unsigned i = 0; i < in.numAtoms; ++i) {
        EXPECT_EQ(out.atoms[i].atomName, in.atoms[i].atomName);
        EXPECT_EQ(out.atoms[i].resSeq, in.atoms[i].resSeq);
    }
}

TEST(ClashExample, BadInputIsReportedWithNonZeroStatus) {
    testutil::ScratchDir dir;
    const std::string empty = dir.write("empty.pdb", "REMARK nothing here\n");
    struct Case {
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {"", 2, "Usage:"},
        {"missing.pdb out.pdb", 3, "Cannot read input file missing.pdb"},
        {"'" + empty + "' out.pdb", 3, "No ATOM record found"},
        {"'" + testutil::structurePath("trpcage.pdb") + "' no/such/dir/out.pdb", 4, "cannot write"},
    };
    for (const Case& c : cases) {
        const Outcome o = runExample(c.args, dir);
        EXPECT_EQ(o.status, c.status) << c.args;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
    }
    // The shell runs inside the scratch directory, so no failing case may leave out.pdb there.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.pdb"));
}

}  // namespace
