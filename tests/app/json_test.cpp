// The JSON of run records: numbers read back to the same bits, text survives
// escaping, and malformed text is refused rather than half read.
#include "app/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace protmin;

namespace {

TEST(Json, WrittenValuesReadBackExactly) {
    JsonValue record = JsonValue::object();
    const double numbers[] = {-427.22468122363534, 0.1, 1e-300, 5e-324, 1.7976931348623157e308, -0.0, 12, 0.5};
    JsonValue list = JsonValue::array();
    for (double x : numbers) list.items.push_back(x);
    record.set("numbers", list);
    record.set("message", "Residue \"CL\" 21\tline\nnext \\ \x01 caf\xc3\xa9");
    record.set("ok", true);
    record.set("message", "replaced in place");
    const std::string text = jsonText(record);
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
        EXPECT_EQ(std::signbit(read->items[k].number), std::signbit(numbers[k]));
    }
    EXPECT_EQ(jsonNumber(0.1), "0.1");
    EXPECT_EQ(jsonNumber(12), "12");
    EXPECT_EQ(jsonNumber(std::numeric_limits<double>::quiet_NaN()), "null");

    const std::string awkward = "q\" b\\ t\t n\n c\x01 \xc3\xa9";
    ASSERT_TRUE(parseJson(jsonQuote(awkward), back, error));
    EXPECT_EQ(back.text, awkward);
    ASSERT_TRUE(parseJson(R"( {"a" : [1, -2.5e2, true, null, "\u00e9\ud83d\ude00\/"], "b": {}} )", back, error));
    EXPECT_EQ(back.find("a")->items[1].number, -250.0);
    EXPECT_EQ(back.find("a")->items[4].text, "\xc3\xa9\xf0\x9f\x98\x80/");
    EXPECT_EQ(back.numberAt("b", 7.0), 7.0);  // present but not a number
}

TEST(Json, MalformedTextIsRefused) {
    for (const char* text : {"", "{", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "01", "1.", "-", ".5", "+1", "nul",
                             "\"unterminated", "\"tab\tinside\"", "\"\\x\"", "\"\\ud800\\u0041\"", "{} {}",
                             "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]"
                             "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"}) {
        JsonValue v;
        std::string error;
        EXPECT_FALSE(parseJson(text, v, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
