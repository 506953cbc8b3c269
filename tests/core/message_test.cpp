#include "protmin/core/message.h"

#include <gtest/gtest.h>

#include <string>

#include "protmin/forcefield/energy.h"
#include "protmin/io/pdbRecord.h"
#include "protmin/topology/terms.h"
#include "testutil.h"

using namespace protmin;

namespace {

// A record whose line ends before its coordinates: the reader's warning.
const char* const kCutShort = "ATOM      1  N   ALA     1      -8.901   4.127";
const char* const kCutShortWarning = "ATOM format invalid ! [incomplete record]\n";

// A reader warning and a parameter warning (a CT-OS bond that the empty parameter
// set lacks, followed by its two atoms' records).
void warnTwice() {
    pdbRecord record;
    EXPECT_FALSE(record.read(kCutShort));
    pdb s;
    testutil::appendAtom(s, "CA", "SER", 1).atomType = "CT";
    testutil::appendAtom(s, "OG", "SER", 1, 1.4).atomType = "OS";
    Parameter none;
    BondList bonds = {{1, 2}};
    setBondParameter(s, none, bonds);
    EXPECT_EQ(bonds.front().param, nullptr);
}

}  // namespace

TEST(MessageSink, TakesTheLibrarysMessagesUntilTheDefaultIsBack) {
    std::string taken;
    const MessageSink previous = setMessageSink([&](std::string_view text) { taken += text; });
    EXPECT_EQ(testutil::captureStdout(warnTwice), "");
    pdb atoms;
    testutil::appendAtom(atoms, "CA", "SER", 1);
    testutil::appendAtom(atoms, "OG", "SER", 1, 1.4);
    const std::size_t warnings = taken.size();
    atoms.atoms[0].print();
    atoms.atoms[1].print();
    const std::string records = taken.substr(warnings);
    const std::string expected =
        std::string(kCutShortWarning) + "WARNING! Parameter not found for BOND  : CT  OS\n" + records;
    EXPECT_EQ(taken.substr(0, warnings), expected);
    EXPECT_NE(records.find("OG   SER"), std::string::npos) << records;

    // The previous sink, put back, is the default again: the same bytes on
    // standard output, and the caller's sink (returned) no longer called.
    const MessageSink mine = setMessageSink(previous);
    taken.clear();
    EXPECT_EQ(testutil::captureStdout(warnTwice), expected);
    EXPECT_EQ(taken, "");
    mine("through the returned sink");
    EXPECT_EQ(taken, "through the returned sink");

    // An empty sink restores the default as well.
    setMessageSink(mine);
    setMessageSink(nullptr);
    EXPECT_EQ(testutil::captureStdout([] { message("plain\n"); }), "plain\n");
    EXPECT_EQ(taken, "through the returned sink");
}
