// The JSON of run records: numbers read back to the same bits, text survives
// escaping, and malformed text is refused rather than half read.
#include "app/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "testutil.h"

using namespace protmin;

namespace {

// Builds one record out of hard cases, writes it with jsonText, parses it back, and then demands
// exact equality: the same bits for each number, the same bytes for the text, and the same member
// order.
TEST(Json, WrittenValuesReadBackExactly) {
    JsonValue record = JsonValue::object();
    // Each value stresses a different path. There is a 17-digit decimal, 0.1 (not exact in
    // binary), a tiny normal, the smallest subnormal, the largest finite double, negative zero and
    // two plain integers.
    const double numbers[] = {-427.22468122363534, 0.1, 1e-300, 5e-324, 1.7976931348623157e308, -0.0, 12, 0.5};
    JsonValue list = JsonValue::array();
    for (double x : numbers) list.items.push_back(x);
    record.set("numbers", list);
    record.set("message", "Residue \"CL\" 21\tline\nnext \\ \x01 caf\xc3\xa9");
    record.set("ok", true);
    // Setting an existing key replaces its value in its original slot. That is why the count stays
    // at three and "message" is still member 1, after "numbers" and before "ok".
    record.set("message", "replaced in place");
    const std::string text = jsonText(record);
    // The record comes out on a single line, so the newline inside the message has to be written
    // as an escape.
    EXPECT_EQ(text.find('\n'), std::string::npos);

    JsonValue back;
    std::string error;
    ASSERT_TRUE(parseJson(text, back, error)) << error << "\n" << text;
    ASSERT_EQ(back.members.size(), 3u);
    EXPECT_EQ(back.members[1].first, "message");
    EXPECT_EQ(back.textAt("message"), "replaced in place");
    const JsonValue* read = back.find("numbers");
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->items.size(), std::size(numbers));
    for (std::size_t k = 0; k < std::size(numbers); ++k) {
        EXPECT_EQ(read->items[k].number, numbers[k]);
        // EXPECT_EQ treats -0.0 as equal to 0.0, so the sign is checked on its own.
        EXPECT_EQ(std::signbit(read->items[k].number), std::signbit(numbers[k]));
    }
    // jsonNumber writes 0.1 as "0.1" and 12 without a fraction. NaN has no JSON form and comes out
    // as null.
    EXPECT_EQ(jsonNumber(0.1), "0.1");
    EXPECT_EQ(jsonNumber(12), "12");
    EXPECT_EQ(jsonNumber(std::numeric_limits<double>::quiet_NaN()), "null");

    // jsonQuote alone, with no record around it, must give back the same bytes through parseJson.
    const std::string awkward = "q\" b\\ t\t n\n c\x01 \xc3\xa9";
    ASSERT_TRUE(parseJson(jsonQuote(awkward), back, error));
    EXPECT_EQ(back.text, awkward);
    ASSERT_TRUE(parseJson(R"( {"a" : [1, -2.5e2, true, null, "\u00e9\ud83d\ude00\/"], "b": {}} )", back, error));
    EXPECT_EQ(back.find("a")->items[1].number, -250.0);
    EXPECT_EQ(back.find("a")->items[4].text, "\xc3\xa9\xf0\x9f\x98\x80/");
    // "b" holds an object, so numberAt falls back to the default it is given.
    EXPECT_EQ(back.numberAt("b", 7.0), 7.0);  // present but not a number
}

// The list covers an empty text, an unclosed object, a trailing comma, a missing comma or colon,
// and numbers JSON forbids (leading zero, bare dot, lone sign, plus sign). It also has a cut-off
// literal, an unterminated string, a raw tab, an unknown escape, a high surrogate followed by a
// non-surrogate, two top-level values and a long run of nested arrays.
TEST(Json, MalformedTextIsRefused) {
    for (const char* text : {"", "{", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "01", "1.", "-", ".5", "+1", "nul",
                             "\"unterminated", "\"tab\tinside\"", "\"\\x\"", "\"\\ud800\\u0041\"", "{} {}",
                             "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]"
                             "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"}) {
        JsonValue v;
        std::string error;
        EXPECT_FALSE(parseJson(text, v, error)) << text;
        // A refusal must also explain itself; a false return with no error text fails the test.
        EXPECT_FALSE(error.empty()) << text;
    }
}

// Text that is not UTF-8 (a file name in another encoding) is written as valid
// UTF-8 JSON all the same, each stray byte as \udcXX: Python's json module reads it
// and its surrogateescape gives the bytes back, as does parseJson.
TEST(Json, BytesThatAreNotUtf8StayValidAndRecoverable) {
    // Each string below must quote to printable ASCII, read back as the same bytes, and join the
    // array that Python checks at the end.
    const std::vector<std::string> invalid = {
        "\x80", "a\xbf" "b", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xf0\x80\x80\xaf",  // stray, overlong
        "\xed\xa0\x80", "\xed\xbf\xbf",                                         // surrogates
        "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xfe\xff",                      // past U+10FFFF
        "x\xc3", "x\xe2\x82", "x\xf0\x9f\x98", "\xe2\x82" "A", "caf\xe9",       // cut short, Latin-1
    };
    // These are well-formed two-, three- and four-byte sequences, and jsonQuote must copy them
    // through without escapes.
    const std::vector<std::string> valid = {"\xc3\xa9", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xef\xbf\xbf",
                                            "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"};
    JsonValue all = JsonValue::array();
    for (const std::string& s : invalid) {
        const std::string quoted = jsonQuote(s);
        // Only bytes 0x20 to 0x7e may appear in the quoted text, so no raw invalid byte and no
        // control character gets through.
        EXPECT_TRUE(std::all_of(quoted.begin(), quoted.end(), [](char c) { return c > 0x1f && c < 0x7f; })) << quoted;
        JsonValue back;
        std::string error;
        ASSERT_TRUE(parseJson(quoted, back, error)) << error << quoted;
        EXPECT_EQ(back.text, s) << quoted;
        all.items.push_back(s);
    }
    EXPECT_EQ(jsonQuote("caf\xe9"), "\"caf\\udce9\"");
    for (const std::string& s : valid) {
        EXPECT_EQ(jsonQuote(s), "\"" + s + "\"");
        JsonValue back;
        std::string error;
        ASSERT_TRUE(parseJson(jsonQuote(s), back, error)) << error;
        EXPECT_EQ(back.text, s);
        all.items.push_back(s);
    }
    EXPECT_EQ(jsonQuote("\x7f\x1f"), "\"\\u007f\\u001f\"");
    all.items.push_back("\x7f\x1f");

    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 to check against";
    testutil::ScratchDir dir;
    // The expected strings go over as hex, one per line, so the Python side compares raw bytes and
    // never depends on a decoding of its own.
    std::string hex;
    for (const JsonValue& s : all.items) {
        for (const char c : s.text) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(c));
            hex += byte;
        }
        hex += "\n";
    }
    // All the cases are written together as one array by jsonText, the same writer the run records
    // use.
    dir.write("record.json", jsonText(all));
    dir.write("expected.txt", hex);
    const auto r = testutil::runProgram(
        "/usr/bin/python3",
        {"-c",
         "import json\n"
         "text = open('record.json', 'rb').read().decode('utf-8')\n"  // strict: fails on anything not UTF-8
         "got = [s.encode('utf-8', 'surrogateescape') for s in json.loads(text)]\n"
         "want = [bytes.fromhex(h) for h in open('expected.txt').read().split('\\n')[:-1]]\n"
         "print('same' if got == want else 'differ: %r' % [(g, w) for g, w in zip(got, want) if g != w])\n"},
        dir.path());
    // Exit status 0 and "same" mean two things: the strict UTF-8 decode accepted the whole file,
    // and surrogateescape gave back every original byte.
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "same\n") << r.errors;
}

}  // namespace
