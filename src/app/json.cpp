/*
 * Reads and writes JSON. parseJson runs the recursive Reader over the text to build a JsonValue
 * tree, in which objects keep their members as ordered key/value pairs. jsonText writes a tree
 * back out through jsonQuote and jsonNumber. A byte that is not UTF-8 is written as an escape in
 * U+DC80..U+DCFF, and the reader turns that escape back into the byte, so strings written by
 * jsonQuote read back to the same bytes. Non-finite numbers are written as null.
 */
#include "app/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace protmin {

// Searches the members in order. An existing key gets its value replaced in place and keeps its
// position; a new key is appended at the end. Either way it returns a reference to the stored
// value, so through set a key never appears twice.
JsonValue& JsonValue::set(const std::string& key, JsonValue value) {
    for (auto& m : members)
        if (m.first == key) return m.second = std::move(value);
    members.emplace_back(key, std::move(value));
    return members.back().second;
}

// Returns the first member whose key matches, or nullptr when none does. Parsed objects can hold a
// repeated key, and then the later copies are never found.
const JsonValue* JsonValue::find(const std::string& key) const {
    for (const auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

// The fallback also covers a member of another kind: a member "steps": "3" is a String, so
// numberAt("steps", 0) gives 0.
double JsonValue::numberAt(const std::string& key, double fallback) const {
    const JsonValue* v = find(key);
    return v != nullptr && v->kind == Kind::Number ? v->number : fallback;
}

std::string JsonValue::textAt(const std::string& key, const std::string& fallback) const {
    const JsonValue* v = find(key);
    return v != nullptr && v->kind == Kind::String ? v->text : fallback;
}

namespace {

// A cursor over s. `at` is the byte offset reached, `error` keeps the first failure, and `depth`
// counts the value calls that are still open.
struct Reader {
    const std::string& s;
    std::size_t at = 0;
    std::string error;
    int depth = 0;

    // Only the first message is kept, so outer callers that fail in turn do not overwrite the
    // inner, more precise offset. It always returns false, which allows `return failAt(...)`.
    bool failAt(const char* what) {
        if (error.empty()) error = std::string(what) + " at offset " + std::to_string(at);
        return false;
    }
    void blanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
    }
    // Near the end, compare only sees the bytes that remain, so a cut-off "tru" fails rather than
    // reading past the string.
    bool literal(const char* word) {
        const std::size_t n = std::strlen(word);
        if (s.compare(at, n, word) != 0) return failAt("unexpected character");
        at += n;
        return true;
    }
    // Encodes a code point in one to four UTF-8 bytes. For example, U+00E9 gives 0xC0|(0xE9>>6) =
    // 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
    static void appendUtf8(std::string& out, unsigned c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // Reads exactly four hex digits in either case and advances past them, so "00e9" gives 0xE9.
    // It fails when fewer than four bytes remain.
    bool hex4(unsigned& c) {
        if (at + 4 > s.size()) return failAt("short \\u escape");
        c = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s[at++];
            c <<= 4;
            if (h >= '0' && h <= '9') c |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') c |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') c |= static_cast<unsigned>(h - 'A' + 10);
            else return failAt("bad \\u escape");
        }
        return true;
    }
    // Expects `at` on the opening quote and appends the decoded text to `out`. Raw bytes below
    // 0x20 are rejected, as JSON requires. Every other byte is copied as it is, with no UTF-8
    // check.
    bool string(std::string& out) {
        ++at;  // opening quote
        while (true) {
            if (at >= s.size()) return failAt("unterminated string");
            const char c = s[at++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return failAt("control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= s.size()) return failAt("unterminated string");
            switch (s[at++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned c1 = 0;
                if (!hex4(c1)) return false;
                if (c1 >= 0xD800 && c1 < 0xDC00 && s.compare(at, 2, "\\u") == 0) {
                    at += 2;
                    unsigned c2 = 0;
                    if (!hex4(c2)) return false;
                    if (c2 < 0xDC00 || c2 >= 0xE000) return failAt("unpaired surrogate");
                    c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                }
                // The writer's escape of a byte that is not UTF-8: the byte again.
                if (c1 >= 0xDC80 && c1 <= 0xDCFF) out += static_cast<char>(c1 - 0xDC00);
                else appendUtf8(out, c1);
                break;
            }
            default: return failAt("bad escape");
            }
        }
    }
    // Checks the JSON number grammar first and only then hands the checked span to strtod, so
    // "-0.5e3" gives -500. "+1" and ".5" are rejected here. In "01" only the "0" is taken, and the
    // caller then fails at the "1".
    bool number(double& out) {
        const std::size_t start = at;
        if (s[at] == '-') ++at;
        const auto digits = [&] {
            const std::size_t from = at;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
            return at > from;
        };
        if (at < s.size() && s[at] == '0') ++at;
        else if (!digits()) return failAt("bad number");
        if (at < s.size() && s[at] == '.') {
            ++at;
            if (!digits()) return failAt("bad number");
        }
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            ++at;
            if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
            if (!digits()) return failAt("bad number");
        }
        out = std::strtod(s.substr(start, at - start).c_str(), nullptr);
        return true;
    }
    // The items of an object or array up to its closing bracket, after the opening
    // one; `one` reads an item.
    template <class ReadOne>
    bool sequence(char close, ReadOne one) {
        ++at;
        blanks();
        // "{}" and "[]" close at once. A trailing comma such as "[1,]" fails, because the item
        // reader then meets the closing bracket.
        if (at < s.size() && s[at] == close) return ++at, true;
        while (true) {
            if (!one()) return false;
            blanks();
            if (at >= s.size() || (s[at] != ',' && s[at] != close))
                return failAt(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
            if (s[at++] == close) return true;
        }
    }
    bool value(JsonValue& v) {
        // Caps nesting at 64 values, so 65 opening brackets fail before the recursion grows
        // further. On failure the count is not lowered, but by then the parse is already over.
        if (++depth > 64) return failAt("nesting too deep");
        blanks();
        if (at >= s.size()) return failAt("unexpected end");
        bool ok = true;
        const char c = s[at];
        if (c == '{') {
            v = JsonValue::object();
            ok = sequence('}', [&] {
                blanks();
                if (at >= s.size() || s[at] != '"') return failAt("expected a member name");
                std::string key;
                JsonValue member;
                if (!string(key)) return false;
                blanks();
                if (at >= s.size() || s[at++] != ':') return failAt("expected ':'");
                if (!value(member)) return false;
                // Appended directly rather than through set, so a repeated key in the text is kept
                // twice.
                v.members.emplace_back(std::move(key), std::move(member));
                return true;
            });
        } else if (c == '[') {
            v = JsonValue::array();
            ok = sequence(']', [&] {
                JsonValue item;
                if (!value(item)) return false;
                v.items.push_back(std::move(item));
                return true;
            });
        } else if (c == '"') {
            // The kind is set before reading, so "" yields an empty String, not Null.
            v = JsonValue(std::string());
            ok = string(v.text);
        } else if (c == 't') {
            ok = literal("true");
            v = JsonValue(true);
        } else if (c == 'f') {
            ok = literal("false");
            v = JsonValue(false);
        } else if (c == 'n') {
            ok = literal("null");
            v = JsonValue();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            v = JsonValue(0.0);
            ok = number(v.number);
        } else {
            return failAt("unexpected character");
        }
        --depth;
        return ok;
    }
};

}  // namespace

// `value` is replaced only on success. Whitespace after the value is allowed, but anything else is
// an error: "1 2" fails with "text after the value at offset 2", and empty text fails with
// "unexpected end at offset 0".
bool parseJson(const std::string& text, JsonValue& value, std::string& error) {
    Reader r{text, 0, {}, 0};
    JsonValue v;
    if (!r.value(v)) {
        error = r.error;
        return false;
    }
    r.blanks();
    if (r.at != text.size()) {
        r.failAt("text after the value");
        error = r.error;
        return false;
    }
    value = std::move(v);
    return true;
}

namespace {

// The length of the valid UTF-8 sequence at text[at] (RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF); 0 when none starts there.
std::size_t utf8Length(const std::string& text, std::size_t at) {
    // Past the end, byte gives 0. That is not a continuation byte, so a sequence cut short gets
    // length 0.
    const auto byte = [&](std::size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u; };
    const auto tail = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
    const unsigned lead = byte(0), second = byte(1);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // For three-byte sequences, E0 needs a second byte of at least 0xA0, which excludes
        // overlong forms. ED needs one below 0xA0, which excludes the surrogates D800..DFFF.
        const bool ok = tail(1) && tail(2) && (lead != 0xE0 || second >= 0xA0) && (lead != 0xED || second < 0xA0);
        return ok ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // For four-byte sequences, F0 needs a second byte of at least 0x90, which excludes
        // overlong forms. F4 needs one below 0x90, which keeps the code point at or below
        // U+10FFFF. Leads C0, C1 and F5..FF fall through to 0.
        const bool ok = tail(1) && tail(2) && tail(3) && (lead != 0xF0 || second >= 0x90) &&
                        (lead != 0xF4 || second < 0x90);
        return ok ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string jsonQuote(const std::string& text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const std::size_t length = utf8Length(text, at);
        char escape[8];
        if (length == 0) {
            // A byte that is not UTF-8 (a file name in another encoding, say) becomes
            // the lone surrogate U+DC80..U+DCFF, as Python's surrogateescape reads
            // it: the text stays valid UTF-8 and the bytes can be recovered exactly.
            std::snprintf(escape, sizeof escape, "\\udc%02x", static_cast<unsigned char>(c));
            out += escape;
            ++at;
            continue;
        }
        at += length;
        // Switches on the first byte only. Any multi-byte sequence has a lead of 0x80 or more, so
        // it reaches the default and is copied whole.
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out.append(text, at - length, length);
            }
        }
    }
    return out + "\"";
}

// JSON has no NaN or infinity, so these become null, and numberAt then returns its fallback for
// them. to_chars gives the shortest form that reads back to the same double, so 0.1 gives "0.1".
std::string jsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Writes compact text with no spaces. Members come out in their stored order, repeated keys
// included.
std::string jsonText(const JsonValue& v) {
    switch (v.kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return v.boolean ? "true" : "false";
    case JsonValue::Kind::Number: return jsonNumber(v.number);
    case JsonValue::Kind::String: return jsonQuote(v.text);
    case JsonValue::Kind::Array: {
        std::string out = "[";
        for (std::size_t k = 0; k < v.items.size(); ++k) out += (k ? "," : "") + jsonText(v.items[k]);
        return out + "]";
    }
    case JsonValue::Kind::Object: {
        std::string out = "{";
        for (std::size_t k = 0; k < v.members.size(); ++k)
            out += (k ? "," : "") + jsonQuote(v.members[k].first) + ":" + jsonText(v.members[k].second);
        return out + "}";
    }
    }
    return "null";
}

}  // namespace protmin
