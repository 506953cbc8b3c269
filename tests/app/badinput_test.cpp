// The bad-input corpus (tests/badinput/cases.txt): whole runs of protmin on broken
// inputs, data directories and working directories. Each case checks its exit
// status and first message, and every case checks what no run may do: crash, hang,
// write to standard error, touch its input, leave a partial or non-finite result.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using namespace protmin;

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::ScratchDir;

namespace {

// One line of cases.txt: name, input file name, protmin arguments, set-up steps, expected exit
// status, expected first message, and an extra check ("same" or "has:LINE"). A status of -1 marks
// a line that could not be parsed.
struct Case {
    std::string name, input;
    std::vector<std::string> args, setup;
    int status = 0;
    std::string first, extra;
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// For an all-blank string, b reaches end and e reaches begin, so b > e and the result is empty
// rather than an invalid range.
std::string trim(const std::string& s) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto b = std::find_if_not(s.begin(), s.end(), blank);
    const auto e = std::find_if_not(s.rbegin(), s.rend(), blank).base();
    return b < e ? std::string(b, e) : std::string();
}

// Each field is trimmed. getline yields no empty last field, so "a|b|" gives two parts and ""
// gives none.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) parts.push_back(trim(part));
    return parts;
}

// A missing cases.txt reads as an empty file and gives no cases. A status field atoi cannot read
// becomes 0.
std::vector<Case> loadCases() {
    std::vector<Case> cases;
    std::ifstream in(std::string(PROTMIN_BADINPUT_DIR) + "/cases.txt");
    for (std::string line; std::getline(in, line);) {
        if (trim(line).empty() || trim(line)[0] == '#') continue;
        const std::vector<std::string> f = split(line, '|');
        // Kept as a case with status -1 rather than dropped, so the test fails under the line's
        // own text.
        if (f.size() != 7) {
            cases.push_back({"malformed: " + line, "", {}, {}, -1, "", ""});
            continue;
        }
        Case c{f[0], f[1], {}, {}, std::atoi(f[4].c_str()), f[5], f[6]};
        std::istringstream words(f[2]);
        for (std::string w; words >> w;) c.args.push_back(w);
        // "-" means no set-up; otherwise steps are comma-separated, each "kind" or "kind:arg".
        if (f[3] != "-") c.setup = split(f[3], ',');
        cases.push_back(c);
    }
    return cases;
}

// Only the file name counts: a corpus file of that name is preferred over the shared structure of
// the same name.
std::string sourceOf(const std::string& input) {
    const std::string file = fs::path(input).filename().string();
    const fs::path own = fs::path(PROTMIN_BADINPUT_DIR) / file;
    return fs::exists(own) ? own.string() : testutil::structurePath(file);
}

std::string firstLine(const std::string& output) {
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (!trim(line).empty()) return trim(line);
    return {};
}

bool hasLine(const std::string& output, const std::string& wanted) {
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (trim(line) == wanted) return true;
    return false;
}

bool mentionsNonFinite(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("nan") != std::string::npos || text.find("inf") != std::string::npos;
}

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

// parm94.dat stopped inside the part that the `keyword` line opens ("start": the
// preamble): that line, two entries, and half of the third line without its end.
void cutParameters(const fs::path& file, const std::string& keyword) {
    // split trims every line, so the lines kept are written back without their leading and
    // trailing blanks.
    std::vector<std::string> lines = split(readFile(file.string()), '\n');
    std::size_t open = 0;
    if (keyword != "start") {
        const auto firstWord = [](const std::string& line) {
            std::string word;
            std::istringstream(line) >> word;
            return word;
        };
        while (open < lines.size() && firstWord(lines[open]) != keyword) ++open;
        // A failed ASSERT returns from this helper only, before the file is rewritten; the test
        // then goes on with the file unchanged.
        ASSERT_LT(open + 3, lines.size()) << keyword;
    }
    std::string text;
    for (std::size_t i = 0; i <= open + 2; ++i) text += lines[i] + "\n";
    text += lines[open + 3].substr(0, lines[open + 3].size() / 2);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The library line of `atom` in `file` without its last field (ten fields).
void shortenLibraryLine(const fs::path& file, const std::string& atom) {
    std::string text;
    bool done = false;
    for (const std::string& line : split(readFile(file.string()), '\n')) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        // Only the first line with exactly eleven whitespace-separated words whose second word is
        // `atom` is shortened.
        if (!done && w.size() == 11 && w[1] == atom) {
            // The last word is the final field, so rfind finds it at the end of the line; the kept
            // text keeps the blanks before it.
            text += line.substr(0, line.rfind(w[10])) + "\n";
            done = true;
        } else if (!line.empty()) {
            text += line + "\n";
        }
    }
    ASSERT_TRUE(done) << atom << " in " << file;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The structure a clean run of trpcage writes with the given arguments.
const std::string& referenceOutput(const std::vector<std::string>& args) {
    // Results are kept for the life of the test program, one per argument list. References into a
    // std::map stay valid when later entries are added.
    static std::map<std::vector<std::string>, std::string> cache;
    auto found = cache.find(args);
    if (found != cache.end()) return found->second;
    ScratchDir dir;
    fs::copy_file(testutil::structurePath("trpcage.pdb"), dir.path() / "trpcage.pdb");
    std::vector<std::string> full{"trpcage.pdb"};
    full.insert(full.end(), args.begin(), args.end());
    const auto r = testutil::runProtmin(full, dir.path(), {"PROTMIN_DATA=" + testutil::dataDir()});
    EXPECT_EQ(r.status, 0) << r.output;
    // The file is read and cached even if the run failed; the EXPECT above reports that failure.
    return cache[args] = readFile((dir.path() / "Strpcage.pdb").string());
}

class BadInput : public testing::TestWithParam<Case> {
protected:
    // A run that spins forever is killed by the CPU limit (SIGXCPU) and then fails
    // as a crash; children inherit the limit, each with its own count.
    static void SetUpTestSuite() {
        rlimit limit{};
        getrlimit(RLIMIT_CPU, &limit);
        // The soft limit cannot exceed the hard one, so it is capped there. This call can also
        // raise a lower soft limit up to 300 seconds.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 300);
        setrlimit(RLIMIT_CPU, &limit);
    }
};

TEST_P(BadInput, StopsCleanlyOrRunsToAFiniteEnd) {
    const Case& c = GetParam();
    // Lines that loadCases could not split into seven fields fail here.
    ASSERT_GE(c.status, 0) << "cases.txt line not understood: " << c.name;

    ScratchDir work, data;
    std::string dataDir = testutil::dataDir();
    std::string source = sourceOf(c.input);
    std::vector<std::string> env;
    std::vector<fs::path> victims;  // files a link points to: never to be written through it
    std::size_t otherFiles = 0;     // regular files the set-up leaves in the working directory
    rlim_t sizeLimit = RLIM_INFINITY;
    // Copies the shared data only on the first step that edits it, so later steps edit the same
    // copy and the shared directory is never changed.
    const auto ownData = [&] {
        if (dataDir == testutil::dataDir()) {
            fs::copy(testutil::dataDir(), data.path(), fs::copy_options::recursive);
            dataDir = data.path().string();
        }
    };
    for (const std::string& step : c.setup) {
        const std::size_t colon = step.find(':');
        const std::string kind = step.substr(0, colon), arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (kind == "nodata") {
            // This path is never created, so the run sees no data directory.
            dataDir = (data.path() / "absent").string();
        } else if (kind == "cut" || kind == "short") {
            if (dataDir == testutil::dataDir()) {
                fs::copy(testutil::dataDir(), data.path(), fs::copy_options::recursive);
                dataDir = data.path().string();
            }
            if (kind == "cut") {
                cutParameters(data.path() / "parm94.dat", arg);
            } else {
                const std::size_t sep = arg.find(':');
                shortenLibraryLine(data.path() / "nAminoRad" / arg.substr(0, sep), arg.substr(sep + 1));
            }
        } else if (kind == "from") {
            source = sourceOf(arg);
        } else if (kind == "link") {
            const std::size_t sep = arg.find(':');
            // "link:NAME:TARGET" makes TARGET hold "victim\n" and NAME a symlink to it; TARGET
            // counts as a regular file in the working directory, the link does not.
            const fs::path target = work.path() / arg.substr(sep + 1);
            work.write(arg.substr(sep + 1), "victim\n");
            fs::create_symlink(target, work.path() / arg.substr(0, sep));
            victims.push_back(target);
            ++otherFiles;
        } else if (kind == "env") {
            env.push_back(arg);
        } else if (kind == "fsize") {
            sizeLimit = static_cast<rlim_t>(std::stoul(arg));
        } else if (kind == "parmnum") {
            // The first bond constant made unreadable.
            ownData();
            const fs::path file = data.path() / "parm94.dat";
            std::string text = readFile(file.string());
            const std::size_t bond = text.find("\nBOND\n");
            ASSERT_NE(bond, std::string::npos);
            // Skips the six characters of "\nBOND\n" and the first seven of the following line,
            // then overwrites the next five with "  abc".
            text.replace(bond + 6 + 7, 5, "  abc");
            std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        } else if (kind == "parmdir" || kind == "libdir" || kind == "libcut") {
            ownData();
            // The file is removed, then either its first half is written back (libcut) or a
            // directory takes its name.
            const fs::path file = kind == "parmdir" ? data.path() / "parm94.dat" : data.path() / "nAminoRad" / arg;
            const std::string text = readFile(file.string());
            fs::remove(file);
            if (kind == "libcut")
                std::ofstream(file, std::ios::binary) << text.substr(0, text.size() / 2);
            else
                fs::create_directory(file);
        } else if (kind == "file") {
            // A regular file where the run may expect a directory; counted among the files left
            // afterwards.
            work.write(arg, "not a directory\n");
            ++otherFiles;
        } else if (kind == "dir" || kind == "rodir") {
            fs::create_directories(work.path() / arg);
            if (kind == "rodir") {
                // Permission bits do not stop root; the "file:" case covers it there.
                if (::geteuid() == 0) GTEST_SKIP() << "a read-only directory is writable for root";
                fs::permissions(work.path() / arg, fs::perms::owner_read | fs::perms::owner_exec);
            }
        } else {
            FAIL() << "unknown set-up " << step;
        }
    }

    // The source is read before the input is written into the working directory, so the later
    // comparison has the original bytes.
    const std::string original = readFile(source);
    work.write(c.input, original);
    // Arguments that start with an option are the option form's: its outputs are
    // named as the five-argument form names them, so that one set of checks holds.
    const bool optionForm = !c.args.empty() && c.args[0].rfind('-', 0) == 0;
    std::vector<std::string> args{c.input};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The option form gets its case arguments, then "-o S<input> --status status <input>"; with
    // args "--threads 2" and input x.pdb that is "--threads 2 -o Sx.pdb --status status x.pdb".
    if (optionForm) {
        args.assign(c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", "S" + c.input, "--status", "status", c.input});
    }
    // dataDir by now names the copy, the absent path, or the shared directory, whichever the
    // set-up chose.
    env.push_back("PROTMIN_DATA=" + dataDir);
    const auto r = testutil::runProtmin(args, work.path(), env, [sizeLimit] {
        const rlimit limit{sizeLimit, sizeLimit};
        // The file-size limit is set only when an fsize step gave one.
        if (sizeLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &limit);
    });
    for (const fs::path& victim : victims) EXPECT_EQ(readFile(victim.string()), "victim\n") << "written through a link";
    // Gives the owner full rights on Sin again, e.g. after a "rodir:Sin" step made it read-only.
    if (fs::exists(work.path() / "Sin")) fs::permissions(work.path() / "Sin", fs::perms::owner_all);

    EXPECT_EQ(r.status, c.status) << r.output.substr(0, 2000) << r.errors.substr(0, 2000);
    // The option form's failure is one line on standard error; everything else of
    // either form is on standard output.
    const std::string first = replaceAll(c.first, "$DATA", dataDir);
    if (optionForm && r.status != 0) {
        EXPECT_EQ(r.errors, "protmin: " + first + "\n");
    } else {
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(firstLine(r.output), first);
    }
    if (c.extra.rfind("has:", 0) == 0) {
        // The wanted line may appear anywhere in standard output, compared after trimming.
        EXPECT_TRUE(hasLine(r.output, trim(c.extra.substr(4)))) << r.output.substr(0, 2000);
    }
    EXPECT_EQ(readFile((work.path() / c.input).string()), original) << "input modified";

    const fs::path output = work.path() / ("S" + c.input);
    const fs::path status = work.path() / "status";
    if (r.status == 0) {
        EXPECT_EQ(readFile(status.string()), "1");
        // symlink_status makes a symlink named status fail this check.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(status)));
        const std::string written = readFile(output.string());
        EXPECT_FALSE(written.empty());
        EXPECT_FALSE(mentionsNonFinite(written));
        // Non-finite values are looked for only from the energy report on, and FINAL ENERGY must
        // follow INITIAL ENERGY.
        const std::size_t report = r.output.find("INITIAL ENERGY");
        ASSERT_NE(report, std::string::npos);
        EXPECT_NE(r.output.find("FINAL ENERGY", report), std::string::npos);
        EXPECT_FALSE(mentionsNonFinite(r.output.substr(report))) << r.output;
        if (c.extra == "same") {
            ASSERT_FALSE(optionForm) << "\"same\" compares with the five-argument form's output";
            EXPECT_EQ(written, referenceOutput(c.args));
        }
    } else {
        // When the input itself is named status, that path is the input, so these two checks would
        // not hold.
        if (c.input != "status") {
            EXPECT_FALSE(fs::is_regular_file(output)) << "partial output left";
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(status))) << "status left by a failed run";
        }
        // No temporary file of the atomic write is left behind either.
        std::size_t entries = 0;
        // symlink_status keeps links from counting, so a "link:" step adds only its target. With
        // one such step, 2 files are expected: the input and the target.
        for (const auto& e : fs::recursive_directory_iterator(work.path()))
            entries += fs::is_regular_file(fs::symlink_status(e.path()));
        EXPECT_EQ(entries, 1 + otherFiles);
    }
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
    std::string name;
    // Every non-alphanumeric character becomes '_' and the index is appended, so "bad atom" at
    // index 3 becomes "bad_atom_3" and equal names stay distinct.
    for (const char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name + "_" + std::to_string(info.index);
}

// cases.txt is read when this instantiation is set up, before any test in the suite runs.
INSTANTIATE_TEST_SUITE_P(Corpus, BadInput, testing::ValuesIn(loadCases()), caseName);

}  // namespace
