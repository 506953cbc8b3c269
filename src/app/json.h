// json: the part of JSON that run records need. A value tree with members kept in
// the order written, a strict reader, and a one-line writer whose numbers read
// back to the same bits.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace protmin {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;                             // Array
    std::vector<std::pair<std::string, JsonValue>> members;  // Object, in order

    JsonValue() = default;
    JsonValue(double v) : kind(Kind::Number), number(v) {}
    JsonValue(int v) : kind(Kind::Number), number(v) {}
    JsonValue(long v) : kind(Kind::Number), number(static_cast<double>(v)) {}
    JsonValue(unsigned v) : kind(Kind::Number), number(v) {}
    JsonValue(bool v) : kind(Kind::Bool), boolean(v) {}
    JsonValue(const char* v) : kind(Kind::String), text(v) {}
    JsonValue(std::string v) : kind(Kind::String), text(std::move(v)) {}
    static JsonValue object() { return withKind(Kind::Object); }
    static JsonValue array() { return withKind(Kind::Array); }

    // Sets a member of an object, replacing one of the same key in place.
    JsonValue& set(const std::string& key, JsonValue value);
    // The member named key of an object; null when there is none.
    const JsonValue* find(const std::string& key) const;
    // The member's number or string; `fallback` when absent or of another kind.
    double numberAt(const std::string& key, double fallback) const;
    std::string textAt(const std::string& key, const std::string& fallback = "") const;

private:
    static JsonValue withKind(Kind k) {
        JsonValue v;
        v.kind = k;
        return v;
    }
};

// Reads one JSON value filling the whole text (blanks around it allowed); false
// with a reason in `error` otherwise.
bool parseJson(const std::string& text, JsonValue& value, std::string& error);

// One line, no blanks. Numbers use the fewest digits that read back to the same
// double; NaN and infinities, which JSON lacks, are written as null.
std::string jsonText(const JsonValue& value);
std::string jsonQuote(const std::string& text);
std::string jsonNumber(double value);

}  // namespace protmin
