/*
 * Parses a text atom-selection expression into a flat list of nodes and evaluates it against atoms
 * to give one boolean per atom. A tokenizer splits the text at whitespace, parentheses and commas,
 * keeping 1-based columns for error messages. A recursive-descent parser then builds nodes in
 * which "or" binds loosest, then "and", then "not", with parentheses and keyword leaves below
 * them. Each node is appended after its children, so the root is last and child indices are always
 * smaller than their parent's. Evaluation walks that list once per atom, and every syntax or value
 * error throws a Usage Error naming the column.
 */
#include "prepare/selection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

#include "protmin/core/error.h"

namespace protmin {

namespace {

using Kind = SelectionNode::Kind;

// Deeper than any expression typed by hand; keeps the recursive parser off the
// end of the stack for a generated one.
constexpr int kMaxDepth = 200;

struct Token {
    std::string text;
    std::size_t column = 0;  // 1-based
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Hyphens and letters stay inside one token, so "10-20" or "52A" is a single value. Operator words
// are only told apart later. Example: "chain A,B" gives "chain"(1), "A"(7), ","(8), "B"(9).
std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '(' || c == ')' || c == ',') {
            tokens.push_back({std::string(1, c), i + 1});
            ++i;
        } else {
            const std::size_t start = i;
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '(' &&
                   text[i] != ')' && text[i] != ',')
                ++i;
            tokens.push_back({std::string(text.substr(start, i - start)), start + 1});
        }
    }
    return tokens;
}

struct Word {
    const char* text;
    Kind kind;
};

// Keywords that stand alone with no values; a plural spelling maps to the same kind as its
// singular.
constexpr std::array kFlagWords{
    Word{"all", Kind::All},          Word{"none", Kind::None},           Word{"protein", Kind::Protein},
    Word{"backbone", Kind::Backbone}, Word{"ca", Kind::Alpha},           Word{"heavy", Kind::Heavy},
    Word{"hydrogen", Kind::Hydrogen}, Word{"hydrogens", Kind::Hydrogen}, Word{"built", Kind::Built},
    Word{"ligand", Kind::Ligand},    Word{"water", Kind::Water},         Word{"ion", Kind::Ion},
    Word{"ions", Kind::Ion},         Word{"sidechain", Kind::SideChain},
};

// Keywords that must be followed by one or more comma-separated values.
constexpr std::array kValueWords{
    Word{"chain", Kind::Chain},     Word{"resid", Kind::ResidueId}, Word{"resname", Kind::ResidueName},
    Word{"name", Kind::AtomName},   Word{"element", Kind::Element}, Word{"serial", Kind::Serial},
};

// Exact linear match against an already lowered token, which makes keywords case-insensitive while
// values keep their case.
template <std::size_t N>
std::optional<Kind> lookUp(const std::array<Word, N>& words, const std::string& lowered) {
    for (const Word& w : words)
        if (lowered == w.text) return w.kind;
    return std::nullopt;
}

bool isOperator(const std::string& lowered) { return lowered == "and" || lowered == "or" || lowered == "not"; }

class Parser {
public:
    // text_ is only a view, so the caller's string must outlive the parser; run copies it into the
    // result.
    explicit Parser(std::string_view text) : text_(text), tokens_(tokenize(text)) {}

    Selection run() {
        if (tokens_.empty()) fail("empty selection", 1);
        parseOr(0);  // the root is the last node
        // parseOr stops at any token that is not "or", so anything left here is either an
        // unmatched ")" or two operands with no operator between them.
        if (pos_ < tokens_.size()) {
            const Token& t = tokens_[pos_];
            if (t.text == ")") fail("unbalanced parenthesis: \")\" has no \"(\" before it", t.column);
            std::string message = "expected \"and\" or \"or\" before \"" + t.text + "\"";
            // Example: "chain A B" stops at "B" right after a value list, so the hint about commas
            // is added.
            if (afterValues_) message += " (list values with commas)";
            fail(message, t.column);
        }
        return {std::string(text_), std::move(nodes_)};
    }

private:
    [[noreturn]] void fail(const std::string& message, std::size_t column) const {
        throw Error(ErrorKind::Usage, "selection \"" + std::string(text_) + "\": " + message + " (column " +
                                          std::to_string(column) + ")");
    }

    // Compares case-insensitively and is false at the end of input, which ends the operator loops
    // cleanly.
    bool atWord(const char* word) const { return pos_ < tokens_.size() && lower(tokens_[pos_].text) == word; }

    // Returns the new node's index; callers only link to indices already returned, keeping
    // children before parents.
    std::size_t add(SelectionNode node) {
        nodes_.push_back(std::move(node));
        return nodes_.size() - 1;
    }

    std::size_t binary(Kind kind, std::size_t left, std::size_t right) {
        SelectionNode n;
        n.kind = kind;
        n.left = left;
        n.right = right;
        return add(std::move(n));
    }

    // Left-associative: "a or b or c" becomes Or(Or(a,b),c).
    std::size_t parseOr(int depth) {
        std::size_t left = parseAnd(depth);
        while (atWord("or")) {
            ++pos_;
            left = binary(Kind::Or, left, parseAnd(depth));
        }
        return left;
    }

    // Called beneath parseOr, so "a or b and c" parses as a or (b and c).
    std::size_t parseAnd(int depth) {
        std::size_t left = parseNot(depth);
        while (atWord("and")) {
            ++pos_;
            left = binary(Kind::And, left, parseNot(depth));
        }
        return left;
    }

    std::size_t parseNot(int depth) {
        // Both "not" and "(" raise depth and both pass through here, so one check limits either
        // kind of nesting. The min keeps the column lookup in range when input has run out; run
        // has already rejected an empty token list.
        if (depth > kMaxDepth) fail("nested too deeply", tokens_[std::min(pos_, tokens_.size() - 1)].column);
        if (!atWord("not")) return parsePrimary(depth);
        ++pos_;
        SelectionNode n;
        n.kind = Kind::Not;
        n.left = parseNot(depth + 1);
        return add(std::move(n));
    }

    std::size_t parsePrimary(int depth) {
        afterValues_ = false;
        // pos_ equals a non-zero size here, so pos_ - 1 is the last token; the column points one
        // past the end of the text.
        if (pos_ == tokens_.size()) fail("missing operand after \"" + tokens_[pos_ - 1].text + "\"", text_.size() + 1);
        const Token& t = tokens_[pos_];
        const std::string word = lower(t.text);
        if (t.text == "(") {
            ++pos_;
            const std::size_t inner = parseOr(depth + 1);
            if (pos_ == tokens_.size()) fail("unbalanced parenthesis: \"(\" is never closed", t.column);
            if (tokens_[pos_].text != ")") {
                std::string message = "expected \"and\", \"or\" or \")\" before \"" + tokens_[pos_].text + "\"";
                if (afterValues_) message += " (list values with commas)";
                fail(message, tokens_[pos_].column);
            }
            ++pos_;
            // Cleared so that "(chain A) B" does not get the comma hint meant for a bare value
            // list.
            afterValues_ = false;
            return inner;
        }
        // Operator words and punctuation can never be operands, so "not and" or "chain A or )"
        // fail here.
        if (t.text == ")" || t.text == "," || isOperator(word))
            fail("missing operand before \"" + t.text + "\"", t.column);
        if (const auto kind = lookUp(kFlagWords, word)) {
            ++pos_;
            SelectionNode n;
            n.kind = *kind;
            return add(std::move(n));
        }
        if (const auto kind = lookUp(kValueWords, word)) {
            ++pos_;
            SelectionNode n;
            n.kind = *kind;
            parseValues(n, t);
            afterValues_ = true;
            return add(std::move(n));
        }
        // fail never returns, so no value is needed after it.
        fail("unknown word \"" + t.text + "\"", t.column);
    }

    // value (',' value)*
    void parseValues(SelectionNode& node, const Token& keyword) {
        // before holds the keyword or the last comma for the error text; "chain A," ends with
        // "missing value after \",\"".
        const Token* before = &keyword;
        for (;;) {
            if (pos_ == tokens_.size()) fail("missing value after \"" + before->text + "\"", text_.size() + 1);
            const Token& v = tokens_[pos_];
            if (v.text == "(" || v.text == ")" || v.text == "," || isOperator(lower(v.text)))
                fail("missing value after \"" + before->text + "\"", v.column);
            addValue(node, v);
            ++pos_;
            // Stops at the first token that is not a comma, so in "chain A B" the "B" is left for
            // the caller to report.
            if (pos_ == tokens_.size() || tokens_[pos_].text != ",") return;
            before = &tokens_[pos_];
            ++pos_;
        }
    }

    // Chain values must be exactly one character, because matching compares only the first.
    // Residue numbers and serials become ranges, and all other values are kept as typed.
    void addValue(SelectionNode& node, const Token& v) {
        switch (node.kind) {
        case Kind::Chain:
            if (v.text.size() != 1) fail("bad chain \"" + v.text + "\": one character", v.column);
            node.names.push_back(v.text);
            return;
        case Kind::ResidueId:
            node.ranges.push_back(range(v, true));
            return;
        case Kind::Serial:
            node.ranges.push_back(range(v, false));
            return;
        default:
            node.names.push_back(v.text);
            return;
        }
    }

    // [-]digits[code]; the code (a letter) only for residue numbers.
    bool readEnd(std::string_view s, std::size_t& i, bool residue, long& number, char& code, bool low) const {
        // A sign is accepted only for residue numbers. from_chars parses from start, so it
        // includes the '-'; a number too large for long fails there and returns false. A missing
        // code becomes '\0' on a low end and '\xff' on a high end, so the default sorts below or
        // above every letter.
        const std::size_t start = i;
        if (residue && i < s.size() && s[i] == '-') ++i;
        const std::size_t digits = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        if (i == digits) return false;
        const auto [end, error] = std::from_chars(s.data() + start, s.data() + i, number);
        if (error != std::errc() || end != s.data() + i) return false;
        code = low ? '\0' : '\xff';
        if (residue && i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) code = s[i++];
        return true;
    }

    SelectionNode::Range range(const Token& v, bool residue) const {
        const std::string_view s = v.text;
        const std::string what = residue ? "residue number" : "serial";
        SelectionNode::Range r;
        std::size_t i = 0;
        // Example: "52A" gives low (52,'A') with the whole token consumed.
        if (!readEnd(s, i, residue, r.low, r.lowCode, true)) fail("bad " + what + " \"" + v.text + "\"", v.column);
        if (i == s.size()) {
            // One number stands for the whole of it; one code for that residue alone.
            r.high = r.low;
            // A bare "52" becomes (52,'\0') to (52,'\xff') and covers 52, 52A and 52B. A coded
            // "52A" covers only 52A.
            r.highCode = r.lowCode == '\0' ? '\xff' : r.lowCode;
            return r;
        }
        // For serials no sign is read, so "-3" fails at the first digit check and "10x" fails
        // here.
        if (s[i] != '-') fail("bad " + what + " \"" + v.text + "\"", v.column);
        ++i;
        if (i == s.size()) fail("bad range \"" + v.text + "\": no end", v.column);
        if (!readEnd(s, i, residue, r.high, r.highCode, false) || i != s.size())
            fail("bad " + what + " \"" + v.text + "\"", v.column);
        // Codes are compared as unsigned so '\xff' sorts after every letter even where char is
        // signed.
        const auto key = [](long n, char c) { return std::pair(n, static_cast<unsigned char>(c)); };
        // Example: "10-20" gives (10,'\0') to (20,'\xff') and passes; "20-10" or "10B-10A" fails.
        if (key(r.high, r.highCode) < key(r.low, r.lowCode))
            fail("bad range \"" + v.text + "\": end before start", v.column);
        return r;
    }

    std::string_view text_;
    std::vector<Token> tokens_;
    std::vector<SelectionNode> nodes_;
    std::size_t pos_ = 0;
    bool afterValues_ = false;  // the last operand was a selector with values
};

// '*' any run of characters, '?' any one.
bool globMatch(std::string_view pattern, std::string_view s) {
    // Backtracking glob: star remembers the last '*' and resume the text position it began
    // matching at. On a mismatch the '*' swallows one more character and matching restarts after
    // it. Comparison is case-sensitive. Example: "C*" against "CA" matches C, records the star at
    // 1, then lets it take "A".
    std::size_t p = 0, i = 0, star = std::string_view::npos, resume = 0;
    while (i < s.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == s[i])) {
            ++p;
            ++i;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = i;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            i = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool anyGlob(const std::vector<std::string>& patterns, const std::string& s) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return globMatch(p, s); });
}

// Case-sensitive exact names. OXT counts as main chain, so it is backbone and not side chain.
bool isMainChainHeavy(const std::string& name) {
    return name == "N" || name == "CA" || name == "C" || name == "O" || name == "OXT";
}

// Hydrogens on N and CA, in the names the library and common files use.
bool isMainChainHydrogen(const std::string& name) {
    // Used only to keep these hydrogens out of the side chain.
    static const std::array<std::string_view, 12> kNames{"H",  "HN", "H1",  "H2",  "H3",  "HT1",
                                                         "HT2", "HT3", "HA", "HA1", "HA2", "HA3"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

bool equalIgnoringCase(std::string_view x, std::string_view y) {
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// A non-empty element decides, as H or D in either case. Otherwise the first letter of the name
// decides, skipping leading digits, so "1HB" counts as hydrogen but a lowercase "h" does not.
bool isHydrogen(const AtomInfo& a) {
    if (!a.element.empty()) return equalIgnoringCase("h", a.element) || equalIgnoringCase("d", a.element);
    for (char c : a.name)
        if (std::isalpha(static_cast<unsigned char>(c))) return c == 'H' || c == 'D';
    return false;
}

bool inRanges(const std::vector<SelectionNode::Range>& ranges, long number, char code) {
    // Same ordering as range(). Serials are tested with code '\0', and serial ranges always run
    // from code '\0' to '\xff', so any serial between the bounds matches.
    const auto key = [](long n, char c) { return std::pair(n, static_cast<unsigned char>(c)); };
    return std::any_of(ranges.begin(), ranges.end(), [&](const SelectionNode::Range& r) {
        return key(r.low, r.lowCode) <= key(number, code) && key(number, code) <= key(r.high, r.highCode);
    });
}

// Backbone, alpha and side chain also require the protein category. Side chain therefore keeps
// side-chain hydrogens and drops main-chain heavy atoms and the hydrogens on N and CA. Residue and
// atom names use case-sensitive globs, while elements compare case-insensitively.
bool leafMatches(const SelectionNode& n, const SelectionAtom& atom) {
    const AtomInfo& a = atom.info;
    const bool protein = atom.category == AtomCategory::Protein;
    switch (n.kind) {
    case Kind::All: return true;
    case Kind::None: return false;
    case Kind::Protein: return protein;
    case Kind::Backbone: return protein && isMainChainHeavy(a.name);
    case Kind::Alpha: return protein && a.name == "CA";
    case Kind::Heavy: return !isHydrogen(a);
    case Kind::Hydrogen: return isHydrogen(a);
    case Kind::Built: return atom.built;
    case Kind::Ligand: return atom.category == AtomCategory::Ligand;
    case Kind::Water: return atom.category == AtomCategory::Water;
    case Kind::Ion: return atom.category == AtomCategory::Ion;
    case Kind::SideChain: return protein && !isMainChainHeavy(a.name) && !isMainChainHydrogen(a.name);
    case Kind::Chain:
        return std::any_of(n.names.begin(), n.names.end(), [&](const std::string& c) { return c[0] == a.chain; });
    case Kind::ResidueId: return inRanges(n.ranges, a.residueNumber, a.insertionCode);
    case Kind::ResidueName: return anyGlob(n.names, a.residueName);
    case Kind::AtomName: return anyGlob(n.names, a.name);
    case Kind::Element:
        return std::any_of(n.names.begin(), n.names.end(),
                           [&](const std::string& v) { return equalIgnoringCase(v, a.element); });
    case Kind::Serial: return inRanges(n.ranges, static_cast<long>(a.serial), '\0');
    case Kind::Not:
    case Kind::And:
    // Operator kinds are handled by evaluateSelection and never reach this function from it.
    case Kind::Or: break;
    }
    return false;
}

}  // namespace

// Every atom gets the same category, and its built flag is copied from the atom.
std::vector<SelectionAtom> selectionAtoms(const std::vector<AtomInfo>& atoms, AtomCategory category) {
    std::vector<SelectionAtom> out;
    out.reserve(atoms.size());
    for (const AtomInfo& a : atoms) out.push_back({a, category, a.built});
    return out;
}

// Throws a Usage Error on any syntax or value error; a successful parse always has at least one
// node.
Selection parseSelection(std::string_view text) { return Parser(text).run(); }

std::vector<bool> evaluateSelection(const Selection& selection, std::span<const SelectionAtom> atoms) {
    std::vector<bool> mask(atoms.size(), false);
    if (selection.nodes.empty()) return mask;
    // Children precede their parents, so one pass in node order per atom.
    std::vector<char> value(selection.nodes.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        for (std::size_t k = 0; k < selection.nodes.size(); ++k) {
            const SelectionNode& n = selection.nodes[k];
            switch (n.kind) {
            case Kind::Not: value[k] = !value[n.left]; break;
            case Kind::And: value[k] = value[n.left] && value[n.right]; break;
            case Kind::Or: value[k] = value[n.left] || value[n.right]; break;
            default: value[k] = leafMatches(n, atoms[i]); break;
            }
        }
        // The root is the last node because the parser adds every node after its children.
        mask[i] = value.back() != 0;
    }
    return mask;
}

void requireSomeAtom(const Selection& selection, const std::vector<bool>& mask) {
    // An empty mask, where there are no atoms at all, also throws.
    if (std::find(mask.begin(), mask.end(), true) == mask.end())
        throw Error(ErrorKind::Usage, "selection \"" + selection.text + "\" matches no atom");
}

// With nonEmpty set, a selection that matches nothing throws instead of returning an all-false
// mask.
std::vector<bool> selectAtoms(std::string_view text, std::span<const SelectionAtom> atoms, bool nonEmpty) {
    const Selection selection = parseSelection(text);
    std::vector<bool> mask = evaluateSelection(selection, atoms);
    if (nonEmpty) requireSomeAtom(selection, mask);
    return mask;
}

}  // namespace protmin
