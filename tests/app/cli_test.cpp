// The option form's command line and its output files.
#include "app/cli.h"

#include <gtest/gtest.h>

#include <cctype>

#include <sstream>
#include <string>
#include <vector>

#include "protmin/prepare/pipeline.h"
#include "testutil.h"
#include "protmin/io/writer.h"

using namespace protmin;

namespace {

// The command line as protmin judges it: parsed, then its output names compared.
bool parse(std::vector<std::string> args, CliOptions& o, std::string& error) {
    // Putting the program name first makes argv match what main receives, so the user's arguments
    // begin at argv[1].
    args.insert(args.begin(), "protmin");
    std::vector<char*> argv;
    // The pointers point into this by-value copy of args, which is not changed again, so they stay
    // valid through the call.
    for (std::string& a : args) argv.push_back(a.data());
    // Tests reuse one CliOptions across calls, so resetting it keeps values from an earlier parse
    // out of this one.
    o = CliOptions{};
    // The clash check runs only after a successful parse, so error holds the first failure's
    // message.
    return parseOptions(static_cast<int>(argv.size()), argv.data(), o, error) && !outputsPlainlyClash(o, error);
}

TEST(Cli, OptionsAreReadStrictly) {
    CliOptions o;
    std::string error;
    // With only an input and --output, the defaults are the force-field objective and one LBFGS
    // phase.
    ASSERT_TRUE(parse({"--output", "out.pdb", "in.pdb"}, o, error)) << error;
    EXPECT_EQ(o.input, "in.pdb");
    EXPECT_EQ(o.output, "out.pdb");
    EXPECT_EQ(o.objective, Objective::ForceField);
    ASSERT_EQ(o.phases.size(), 1u);
    EXPECT_EQ(o.phases[0].method, Method::LBFGS);

    // Mixes short and long forms, the --name=value form, comma lists, a lowercase method name and
    // a lowercase --his value.
    ASSERT_TRUE(parse({"-m", "SD,lbfgs", "--steps=50,200", "-t", "1", "--max-force", "5", "--objective", "classic",
                       "--threads", "2", "--trace", "t.csv", "--status", "st", "-q", "--model", "3", "--his", "hip",
                       "dir/x.pdb"},
                      o, error))
        << error;
    // "SD,lbfgs" and "50,200" pair up by position into two phases.
    ASSERT_EQ(o.phases.size(), 2u);
    EXPECT_EQ(o.phases[0].method, Method::SD);
    EXPECT_EQ(o.phases[0].steps, 50);
    EXPECT_EQ(o.phases[1].method, Method::LBFGS);
    EXPECT_EQ(o.phases[1].steps, 200);
    EXPECT_EQ(o.rmsTolerance, 1.0);
    EXPECT_EQ(o.maxTolerance, 5.0);
    EXPECT_EQ(o.objective, Objective::Classic);
    EXPECT_EQ(o.threads, 2);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.model, 3);
    EXPECT_EQ(o.bareHistidine, "HIP");
    // With no --output given, the name is built from dir/x.pdb and placed in the same directory.
    EXPECT_EQ(o.output, "dir/x_min.pdb");  // beside the input
    EXPECT_TRUE(o.modifiedAsParent);
    ASSERT_TRUE(parse({"--modified", "other", "x.pdb"}, o, error)) << error;
    EXPECT_FALSE(o.modifiedAsParent);

    // --help succeeds without an input file.
    ASSERT_TRUE(parse({"--help"}, o, error));
    EXPECT_TRUE(o.help);

    // Each case must fail with exactly this text: bad values, unknown options, unequal phase
    // counts, missing values or input, and outputs that clash once their names are normalized
    // ("./in.pdb" against "in.pdb") or that both mean standard output.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } bad[] = {
        {{"--method", "BFGS", "in.pdb"}, "unknown method 'BFGS' (SD, CG or LBFGS)"},
        {{"--steps", "12abc", "in.pdb"}, "--steps needs whole numbers from 0 to 100000000, not '12abc'"},
        {{"--tolerance", "nan", "in.pdb"}, "option --tolerance needs a non-negative number, not 'nan'"},
        {{"--max-step", "0", "in.pdb"}, "option --max-step needs a positive number, not '0'"},
        {{"--threads", "100000", "in.pdb"}, "option --threads needs a whole number from 1 to 256, not '100000'"},
        {{"--frobnicate", "in.pdb"}, "unknown option --frobnicate"},
        {{"--model", "0", "in.pdb"}, "option --model needs a model number from 1, not '0'"},
        {{"--his", "HSD", "in.pdb"}, "option --his needs HID, HIE or HIP, not 'HSD'"},
        {{"--modified", "keep", "in.pdb"}, "option --modified needs parent or other, not 'keep'"},
        {{"--objective", "amber", "in.pdb"}, "unknown objective 'amber' (forcefield or classic)"},
        {{"--method", "SD,CG", "--steps", "5", "in.pdb"}, "--method and --steps name different numbers of phases"},
        {{"--output"}, "option --output needs a value"},
        {{"--quiet"}, "no input file"},
        {{"--result", "x_min.pdb", "x.pdb"}, "--output x_min.pdb and --result x_min.pdb name the same file"},
        {{"-o", "./in.pdb", "in.pdb"}, "the output file ./in.pdb would replace the input in.pdb"},
        {{"--status", "d//s", "--trace", "d/./s", "in.pdb"}, "--status d//s and --trace d/./s name the same file"},
        {{"-o", "-", "--result", "/dev/stdout", "in.pdb"}, "--output - and --result /dev/stdout both write to standard output"},
        {{"--trace", "/dev/stderr", "--status", "/dev/stderr", "in.pdb"},
         "--status /dev/stderr and --trace /dev/stderr name the same file"},
        {{"--quiet", "a.pdb", "b.pdb"}, "more than one input file ('a.pdb', 'b.pdb')"},
    };
    for (const auto& c : bad) {
        // Labels any failure with the expected message, so the failing case can be found.
        SCOPED_TRACE(c.error);
        EXPECT_FALSE(parse(c.args, o, error));
        EXPECT_EQ(error, c.error);
    }
}

// Names that only look alike are not a clash: /dev/null takes any number of
// outputs, a file named "-" is not standard output, a stream is never the input.
TEST(Cli, OutputNamesThatDoNotClash) {
    CliOptions o;
    std::string error;
    // All of these must parse: "./-" is a file and "-" is standard output, "-" may also name the
    // input, and "a/../in.pdb" is not resolved here.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--status", "/dev/null", "--result", "/dev/null", "-o", "/dev/null", "in.pdb"},
          {"-o", "./-", "--result", "-", "in.pdb"},
          {"-o", "-", "-"},
          {"--trace", "a/../in.pdb", "in.pdb"}}) {  // resolved before the run, not here
        EXPECT_TRUE(parse(args, o, error)) << error;
    }
    const struct {
        const char *name, *plain;
    } names[] = {{"./x", "x"}, {"a//b/./c", "a/b/c"}, {"/abs/./x", "/abs/x"}, {".", "."},
                 {"d/", "d/"},  {"./-", "-"},         {"a/../b", "a/../b"}};
    // plainName drops "." parts and repeated slashes but keeps "..", a trailing slash and a lone
    // ".", e.g. "a//b/./c" becomes "a/b/c".
    for (const auto& n : names) EXPECT_EQ(plainName(n.name), n.plain) << n.name;
}

TEST(Cli, DefaultOutputSitsBesideTheInputAndNeverIsIt) {
    const struct {
        const char *input, *output;
    } cases[] = {{"x.pdb", "x_min.pdb"}, {"./x.pdb", "./x_min.pdb"}, {"/abs/dir/x.ent.pdb", "/abs/dir/x.ent_min.pdb"},
                 {"dir.v2/x", "dir.v2/x_min.pdb"}, {".hidden", ".hidden_min.pdb"}, {"x_min.pdb", "x_min_min.pdb"},
                 {"x.cif.gz", "x_min.pdb"}, {"d.v2/x.gz", "d.v2/x_min.pdb"}, {"d/.x.gz", "d/.x_min.pdb"}};
    // The last extension is replaced by "_min.pdb", and ".gz" takes the extension before it as
    // well. Dots in directory names and a leading dot are not extensions, e.g. "d/.x.gz" gives
    // "d/.x_min.pdb". "x_min.pdb" gives "x_min_min.pdb", so the output never equals the input.
    for (const auto& c : cases) EXPECT_EQ(defaultOutputName(c.input), c.output) << c.input;
}

// Every ATOM line has 80 columns; a name of four characters or one that begins
// with a digit starts in column 13, others in column 14, so that the element
// symbol (columns 77-78) and the name agree.
TEST(Writer, PdbHasEightyColumnsAlignedNamesAndElements) {
    PreparedStructure p;
    prepareStructure(testutil::structurePath("trpcage.pdb"), testutil::dataDir(), parm, p);
    pdb& s = p.structure;
    // A three-character name that begins with a digit must start in column 13, not 14.
    s.atoms[12].atomName = "1HB";  // as a version 2 file would name it
    // Values other than the defaults check the occupancy and B-factor columns: 0.5 prints as
    // "0.50".
    s.atoms[0].occupancy = 0.5;
    s.atoms[0].tempFactor = 12.25;
    const std::string text = pdbFileText(s);
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One line per atom, plus a TER line and an END line.
    ASSERT_EQ(lines.size(), s.atoms.size() + 2);
    for (const std::string& line : lines) EXPECT_EQ(line.size(), 80u) << line;
    // The full first line fixes where every column sits.
    EXPECT_EQ(lines[0], "ATOM      1  N   ASN     1      -8.901   4.127  -0.555  0.50 12.25           N  ");
    // substr(12, 4) is columns 13-16: "1HB" starts at column 13 and is padded on the right.
    EXPECT_EQ(lines[12].substr(12, 4), "1HB ");
    EXPECT_EQ(lines[12].substr(76, 2), " H");
    EXPECT_EQ(lines[14].substr(12, 4), "HD21");
    EXPECT_EQ(lines[14].substr(76, 2), " H");
    // TER takes the serial after the last atom (305 here) and the last residue's name and number.
    EXPECT_EQ(lines[304].substr(0, 27), "TER     305      SER    20 ");
    EXPECT_EQ(lines[305].substr(0, 3), "END");
}

TEST(Writer, MmcifListsEveryAtom) {
    PreparedStructure p;
    prepareStructure(testutil::structurePath("trpcage.pdb"), testutil::dataDir(), parm, p);
    // The block name "trp-cage" comes out as "data_trp_cage", with the hyphen turned into an
    // underscore.
    const std::string text = mmcifFileText(p.structure, p.layout, "trp-cage");
    EXPECT_EQ(text.substr(0, 14), "data_trp_cage\n");
    EXPECT_NE(text.find("\nATOM 1 N N . ASN A 1 1 ? -8.901 4.127 -0.555 1.00 0.00 1 ASN A N 1\n"), std::string::npos);
    std::size_t atoms = 0;
    // ++pos moves past each match so none is counted twice, and the "data_" first line is never
    // counted.
    for (std::size_t pos = 0; (pos = text.find("\nATOM ", pos)) != std::string::npos; ++pos) ++atoms;
    EXPECT_EQ(atoms, p.structure.atoms.size());
}

}  // namespace

// The installed manual page names every long option --help names.
TEST(Cli, ManualPageCoversEveryOption) {
    const std::string man = testutil::readFile(PROTMIN_TEST_STRUCTURES "/../../man/protmin.1");
    const std::string help = usageText();
    std::size_t options = 0;
    // Each "--" and the letters, digits and hyphens after it form one option name, e.g.
    // "--max-force".
    for (std::size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        std::size_t end = at + 2;
        while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
        std::string escaped;
        // The manual source writes hyphens as "\-", so "--max-force" is looked for as
        // "\-\-max\-force".
        for (char c : help.substr(at, end - at)) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(man.find(escaped), std::string::npos) << help.substr(at, end - at);
        ++options;
    }
    // Every "--" in the help text is counted, so the lower bound catches a scan that finds too
    // few.
    EXPECT_GT(options, 25u);
}
