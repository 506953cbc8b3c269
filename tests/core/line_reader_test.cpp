// Bounded line reading, and every reader of the program facing the same faults:
// a line without end, a read error, memory running out, a file that is not a
// regular file. Memory running out is injected: this test program's operator new
// fails large requests while `gFailAbove` is armed.
#include "core/line_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "app/batch.h"
#include "protmin/data/AminoRad.h"
#include "protmin/data/Parameter.h"
#include "protmin/io/conventions.h"
#include "protmin/data/kept_atoms.h"
#include "protmin/io/entry.h"
#include "protmin/io/pdb.h"
#include "testutil.h"

namespace {
// Size limit checked by the replaced operator new. The maximum size_t means no request is refused.
std::atomic<std::size_t> gFailAbove{static_cast<std::size_t>(-1)};
}  // namespace

// Replaces the global allocator for the whole test program. While memory is scarce, every large
// allocation fails, the test framework's included.
void* operator new(std::size_t size) {
    if (size > gFailAbove.load(std::memory_order_relaxed)) throw std::bad_alloc();
    // A zero-byte request still gets a non-null block of its own, as operator new must return.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Out of line, or the compiler sees new's pointer reach free() and warns.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
// The sized form frees the same way, since both deletes pair with the malloc in operator new.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace protmin;

namespace fs = std::filesystem;

namespace {

// Allocations above 256 kB fail while one of these lives.
struct ScarceMemory {
    // 256 kB falls between ordinary allocations and the 700 kB lines the tests read. A 716800-byte
    // line cannot be held, yet it is under the kLineMax bound of 1048576, so only memory can stop
    // it.
    ScarceMemory() { gFailAbove = 256 * 1024; }
    // Restores the unlimited size when the guard leaves scope, even after a failed ASSERT returns
    // from the test.
    ~ScarceMemory() { gFailAbove = static_cast<std::size_t>(-1); }
};

// Everything readAll saw: each line, whether it ended in a newline, the status that stopped the
// reading, and the line number at that moment.
struct Read {
    std::vector<std::string> lines;
    std::vector<bool> newlines;
    LineStatus last = LineStatus::End;
    std::size_t lastNumber = 0;
};

Read readAll(const std::string& path, bool regularOnly = false) {
    LineReader in;
    std::string why;
    EXPECT_TRUE(in.open(path, regularOnly, why)) << why;
    Read r;
    std::string line;
    // Reads until next returns anything but Line. End, TooLong, ReadError and NoMemory all stop
    // the loop and are kept in last.
    while ((r.last = in.next(line)) == LineStatus::Line) {
        r.lines.push_back(line);
        r.newlines.push_back(in.endedWithNewline());
        // Lines are counted from one, so after the n-th line is returned lineNumber is n.
        EXPECT_EQ(in.lineNumber(), r.lines.size());
    }
    // After a failure this is the number of the line that failed, as the fault cases check.
    r.lastNumber = in.lineNumber();
    return r;
}

const std::string kBom = "\xEF\xBB\xBF";

TEST(LineReader, LinesAsWritten) {
    const std::string full(kLineMax, 'x');
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
        std::vector<bool> newlines;
    } cases[] = {
        {"empty", "", {}, {}},
        {"CRLF and no last newline", "a\r\nb", {"a\r", "b"}, {true, false}},
        {"blank lines", "\n\n", {"", ""}, {true, true}},
        {"mark at the start only", kBom + "ab\n" + kBom + "cd\n", {"ab", kBom + "cd"}, {true, true}},
        {"mark alone", kBom, {}, {}},
        {"part of a mark", "\xEF\xBB\n", {"\xEF\xBB"}, {true}},
        {"NUL bytes kept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}, {true}},
        {"lines at the bound, over many reads", kBom + full + "\n" + full, {full, full}, {true, false}},
    };
    // Only the newline is removed. A carriage return, NUL bytes and a mark after the start of the
    // file stay in the text. A last line without a newline is still returned, with
    // endedWithNewline false, and a line of exactly kLineMax bytes is accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::ScratchDir dir;
        const Read r = readAll(dir.write("f", c.text));
        EXPECT_EQ(r.last, LineStatus::End);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.newlines, c.newlines);
    }
}

TEST(LineReader, StopsAtTheBoundAndOnErrors) {
    testutil::ScratchDir dir;
    const struct {
        const char* what;
        std::string path;
        LineStatus status;
        std::size_t line;
    } cases[] = {
        {"a byte over", dir.write("over", "ok\n" + std::string(kLineMax + 1, 'x') + "\n"), LineStatus::TooLong, 2},
        {"a line without end", "/dev/zero", LineStatus::TooLong, 1},
        {"a directory", dir.path().string(), LineStatus::ReadError, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = readAll(c.path);
        EXPECT_EQ(r.last, c.status);
        EXPECT_EQ(r.lastNumber, c.line);
    }
    LineReader in;
    std::string why, line;
    ASSERT_TRUE(in.open(dir.path().string(), false, why));
    EXPECT_EQ(in.next(line), LineStatus::ReadError);
    // failure() gives the system's error text for the failed read.
    EXPECT_EQ(in.failure(), "Is a directory");

    const std::string big = dir.write("big", std::string(700 * 1024, 'x') + "\n");
    // The same reader is opened again on another file. Memory turns scarce only after open, so the
    // read of the 700 kB line is what fails, and next reports it as NoMemory instead of throwing.
    ASSERT_TRUE(in.open(big, false, why));
    ScarceMemory scarce;
    EXPECT_EQ(in.next(line), LineStatus::NoMemory);
}

TEST(LineReader, RegularOnlyRefusesOtherFilesWithoutBlocking) {
    testutil::ScratchDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO with no writer would block an open for reading, so the test can only finish if
    // regularOnly refuses it first. A device and a directory get the same message.
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path().string()}) {
        LineReader in;
        std::string why;
        EXPECT_FALSE(in.open(path, true, why)) << path;
        EXPECT_EQ(why, "not a regular file") << path;
    }
    LineReader in;
    std::string why;
    EXPECT_FALSE(in.open((dir.path() / "absent").string(), false, why));
    // Without regularOnly, a failed open puts the system's error text in why.
    EXPECT_EQ(why, "No such file or directory");
}

// Each reader: how it is called, the name its messages give the file, and the
// kind of error a file it cannot read is.
struct Reader {
    const char* name;
    std::function<void(const std::string&)> read;
    // How the reader's messages name the file: structure readers prefix "input file", data tables
    // give the bare path.
    std::function<std::string(const std::string&)> label;
    // The error kind expected when the file cannot be read at all.
    ErrorKind kind;
};

// The first two readers take structures and fail with BadInput; the other four read data files and
// fail with DataMissing.
std::vector<Reader> readers() {
    return {
        {"five-argument form", [](const std::string& p) { pdb().read(p); },
         [](const std::string& p) { return "input file " + p; }, ErrorKind::BadInput},
        {"entry",
         [](const std::string& p) {
             pdb s;
             EntryLayout layout;
             std::vector<std::string> notes;
             readEntry(p, EntryOptions{}, NameTable{}, s, layout, notes);
         },
         [](const std::string& p) { return "input file " + p; }, ErrorKind::BadInput},
        {"name table", [](const std::string& p) { NameTable().read(p); }, [](const std::string& p) { return p; },
         ErrorKind::DataMissing},
        {"kept-atom table", [](const std::string& p) { KeptAtomTable().read(p); },
         [](const std::string& p) { return p; }, ErrorKind::DataMissing},
        {"parameters",
         [](const std::string& p) {
             // Parameter::read only reports false, so its failure is turned into the same kind and
             // "Cannot open" message the other data readers throw.
             if (!Parameter().read(p.c_str())) throw Error(ErrorKind::DataMissing, "Cannot open " + p);
         },
         [](const std::string& p) { return p; }, ErrorKind::DataMissing},
        {"residue library",
         [](const std::string& p) {
             ResidueLibrary library;
             // The library loads by file name from its dir, so the path is split into directory
             // and name.
             library.dir = fs::path(p).parent_path().string();
             bool missing = false;
             std::string error;
             if (library.load(fs::path(p).filename().string(), missing, error) == nullptr)
                 throw Error(ErrorKind::DataMissing, error);
         },
         [](const std::string& p) { return "residue library file " + p; }, ErrorKind::DataMissing},
    };
}

// Runs the reader, expects it to fail, and returns the message. kind is preset to Output, which no
// reader uses, so a kind that succeeds never wrote shows up as a mismatch.
std::string failure(const Reader& reader, const std::string& path, ErrorKind& kind) {
    std::string message;
    kind = ErrorKind::Output;  // none of the readers' kinds
    EXPECT_FALSE(testutil::succeeds([&] { reader.read(path); }, message, &kind)) << path;
    return message;
}

// Nothing is taken for the end of the file: a line over the bound, a read error,
// exhausted memory each stop the reading with their own kind of error.
TEST(Readers, ReadingFaultsAreErrorsNeverTheEndOfTheFile) {
    testutil::ScratchDir dir;
    const std::string first = "\n";  // a line every reader takes
    const std::string tooLong = dir.write("too_long", first + std::string(2 * kLineMax, 'x') + "\n" + first);
    const std::string big = dir.write("big", first + std::string(700 * 1024, 'x') + "\n");
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        ErrorKind kind;
        // The message gives the limit in bytes and the number of the line that broke it.
        EXPECT_EQ(failure(reader, tooLong, kind),
                  "Cannot read " + reader.label(tooLong) + ": line 2 is longer than 1048576 bytes");
        EXPECT_EQ(kind, reader.kind);
        {
            ScarceMemory scarce;
            const std::string message = failure(reader, big, kind);
            EXPECT_EQ(message, "Not enough memory to read " + reader.label(big) + " (line 2)");
        }
        EXPECT_EQ(kind, ErrorKind::NoMemory);
    }
}

// A structure may come through a pipe, so /dev/zero is read (and stopped at the
// bound); a data file must be a regular file, so a FIFO nobody writes to or a
// device is refused before it is read.
TEST(Readers, WhatIsNotARegularFile) {
    testutil::ScratchDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        ErrorKind kind;
        // Structure readers take any file: /dev/zero is read up to the bound, and a directory
        // fails on its first read.
        if (reader.kind == ErrorKind::BadInput) {
            EXPECT_EQ(failure(reader, "/dev/zero", kind), "Cannot read input file /dev/zero: line 1 is longer than 1048576 bytes");
            EXPECT_EQ(kind, ErrorKind::BadInput);
            const std::string d = dir.path().string();
            EXPECT_EQ(failure(reader, d, kind), "Cannot read input file " + d + ": Is a directory (line 1)");
            EXPECT_EQ(kind, ErrorKind::BadInput);
            continue;
        }
        // Data readers refuse each of these at open, with DataMissing and "Cannot open", so the
        // unwritten FIFO never blocks them.
        for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path().string()}) {
            EXPECT_EQ(failure(reader, path, kind), "Cannot open " + path);
            EXPECT_EQ(kind, ErrorKind::DataMissing);
        }
    }
}

TEST(Readers, BatchListFiles) {
    testutil::ScratchDir dir;
    const std::string a = dir.write("a.pdb", "x\n"), b = dir.write("sub/b.pdb", "x\n");
    // Returns the collected paths, or nothing when collectInputs fails, in which case its message
    // is left in error.
    const auto collect = [](const std::string& list, std::string& error) {
        BatchOptions o;
        o.lists = {list};
        std::vector<BatchInput> inputs;
        std::vector<std::string> paths;
        if (collectInputs(o, inputs, error))
            for (const BatchInput& i : inputs) paths.push_back(i.path);
        return paths;
    };
    std::string error;
    // The mark, the CR before a newline, the comment line, the blank line and the leading blanks
    // are all dropped. Each entry comes back as the path the scratch directory wrote it to.
    const std::string list = dir.write("list.txt", kBom + "a.pdb\r\n# comment\n\n  sub/b.pdb\n");
    EXPECT_EQ(collect(list, error), (std::vector<std::string>{a, b})) << error;

    const std::string tooLong = dir.write("long.txt", "a.pdb\n" + std::string(kLineMax + 1, 'x'));
    // List-file messages start with a lowercase "cannot". A last line over the bound fails even
    // without a final newline.
    for (const auto& [path, message] :
         {std::pair{tooLong, "cannot read list file " + tooLong + ": line 2 is longer than 1048576 bytes"},
          std::pair{std::string("/dev/zero"), std::string("cannot read list file /dev/zero: line 1 is longer than 1048576 bytes")}}) {
        error.clear();
        EXPECT_TRUE(collect(path, error).empty());
        EXPECT_EQ(error, message);
    }
    const std::string big = dir.write("big.txt", std::string(700 * 1024, 'x') + "\n");
    ScarceMemory scarce;
    // collectInputs lets the allocation failure escape as std::bad_alloc instead of turning it
    // into an error message.
    EXPECT_THROW(collect(big, error), std::bad_alloc);
}

}  // namespace
