/*
 * Turns the first data block of an mmCIF file into PDB-format records: HEADER, TITLE and CRYST1
 * from single items, then ATOM and HETATM lines with MODEL, TER and ENDMDL from the first
 * `_atom_site` loop. Tokenizer pulls CIF tokens from InputLines, and mmcifRecords() walks them as
 * tag-value pairs and loops. AtomColumns maps loop tags to column indexes, and AtomRecords formats
 * each complete row. Entity and asym tables are gathered on the way, and once the block is read,
 * atoms without group_PDB become HETATM when their entity is not a polymer.
 */
#include "io/mmcif_reader.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "protmin/core/error.h"

namespace protmin {

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One CIF token with the number of the line it starts on; End, the default kind, marks the end of
// the input.
struct Token {
    enum class Kind { Tag, Value, Loop, Data, Reserved, End };
    Kind kind = Kind::End;
    std::string text;
    bool null = false;  // '.' or '?' unquoted: no value
    std::size_t line = 0;
};

// CIF 1.1 tokens, line by line: a quote closes only where a blank or the line's
// end follows it, and a text field runs from a ';' in column 1 to the next one.
struct Tokenizer {
    InputLines& in;
    const std::string& fileName;
    std::string line;
    // `pos` is the scan position in `line` and `number` its line number; a false `haveLine` makes
    // next() take a fresh line.
    std::size_t pos = 0, number = 0;
    bool haveLine = false;
    // One token handed back by the loop reader; the next call returns it before reading any new
    // text.
    std::optional<Token> pushed;

    [[noreturn]] void fail(std::size_t at, const std::string& what) const {
        throw Error(ErrorKind::BadInput, "Line " + std::to_string(at) + " of " + fileName + ": " + what);
    }

    // Lines holding a NUL are refused, and a trailing '\r' is dropped so CRLF files read like LF
    // ones.
    bool nextLine(std::string& text) {
        if (!in.next(text)) return false;
        if (text.find('\0') != std::string::npos) fail(in.lineNumber(), "holds a NUL byte: not a text file");
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return true;
    }

    Token next() {
        if (pushed) {
            Token t = std::move(*pushed);
            pushed.reset();
            return t;
        }
        while (true) {
            if (!haveLine) {
                if (!nextLine(line)) return Token{};
                number = in.lineNumber();
                pos = 0;
                haveLine = true;
                // A ';' in column 1 opens a text field only when a line is first taken; later in a
                // line a ';' reads as an ordinary word.
                if (!line.empty() && line[0] == ';') return textField();
            }
            while (pos < line.size() && isBlank(line[pos])) ++pos;
            // '#' starts a comment only where a token would start; inside a word it is kept.
            if (pos >= line.size() || line[pos] == '#') {
                haveLine = false;
                continue;
            }
            Token t;
            t.line = number;
            t.kind = Token::Kind::Value;
            const char c = line[pos];
            if (c == '\'' || c == '"') {
                std::size_t close = pos + 1;
                // A quote closes only before a blank or the line's end, so in 'it's' the quote
                // after t is followed by s and the value is it's; an unclosed quote on the line
                // fails.
                while (close < line.size() && !(line[close] == c && (close + 1 == line.size() || isBlank(line[close + 1]))))
                    ++close;
                if (close >= line.size())
                    fail(number, "the value quoted in column " + std::to_string(pos + 1) + " is not closed");
                t.text = line.substr(pos + 1, close - pos - 1);
                pos = close + 1;
                return t;
            }
            // An unquoted word runs to the next blank or the line's end, and its lowercased form
            // decides the kind, so LOOP_ and Data_x are recognised too.
            const std::size_t end = std::min(line.find_first_of(" \t", pos), line.size());
            t.text = line.substr(pos, end - pos);
            pos = end;
            const std::string word = lower(t.text);
            if (word[0] == '_') t.kind = Token::Kind::Tag;
            else if (word == "loop_") t.kind = Token::Kind::Loop;
            else if (word.starts_with("data_")) t.kind = Token::Kind::Data;
            else if (word.starts_with("save_") || word == "global_" || word == "stop_") t.kind = Token::Kind::Reserved;
            else t.null = word == "." || word == "?";
            return t;
        }
    }

    // Joins the text after the opening ';' and the lines that follow with '\n', leaving out the
    // closing line. That line becomes the current one with `pos` at 1, so anything after its ';'
    // is read as tokens.
    Token textField() {
        Token t;
        t.kind = Token::Kind::Value;
        t.line = number;
        t.text = line.substr(1);
        std::string more;
        while (true) {
            if (!nextLine(more)) fail(t.line, "the text field opened here is not closed (a line starting with ';')");
            if (!more.empty() && more[0] == ';') break;
            t.text += "\n" + more;
        }
        line = std::move(more);
        number = in.lineNumber();
        pos = 1;
        return t;
    }
};

// A CIF number, its standard uncertainty "(n)" dropped.
std::optional<double> number(const std::string& text) {
    // Example: "12.345(6)" becomes 12.345; a '(' without a ')' at the very end is kept, strtod
    // stops there, and the text is rejected.
    std::string digits = text;
    if (const std::size_t open = digits.find('('); open != std::string::npos && digits.back() == ')')
        digits.erase(open);
    if (digits.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(digits.c_str(), &end);
    // The whole text must parse; "inf" and "nan" parse but are refused as not finite.
    if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string padded(std::string text) {
    // resize both pads and cuts, so every header record is exactly 80 columns.
    text.resize(80, ' ');
    return text;
}

// The `_atom_site` columns the records are made from; -1 where the loop has none.
struct AtomColumns {
    int group = -1, id = -1, element = -1, labelAtom = -1, authAtom = -1, alt = -1, labelComp = -1, authComp = -1,
        labelAsym = -1, authAsym = -1, labelSeq = -1, authSeq = -1, insertion = -1, x = -1, y = -1, z = -1,
        occupancy = -1, b = -1, model = -1;

    // Each tag is looked up by its part after the first '.'; tags arrive lowercased, hence the
    // lowercase keys. When a name repeats, the first column keeps it.
    explicit AtomColumns(const std::vector<std::string>& tags) {
        const std::map<std::string, int*> known = {
            {"group_pdb", &group}, {"id", &id}, {"type_symbol", &element}, {"label_atom_id", &labelAtom},
            {"auth_atom_id", &authAtom}, {"label_alt_id", &alt}, {"label_comp_id", &labelComp},
            {"auth_comp_id", &authComp}, {"label_asym_id", &labelAsym}, {"auth_asym_id", &authAsym},
            {"label_seq_id", &labelSeq}, {"auth_seq_id", &authSeq}, {"pdbx_pdb_ins_code", &insertion},
            {"cartn_x", &x}, {"cartn_y", &y}, {"cartn_z", &z}, {"occupancy", &occupancy},
            {"b_iso_or_equiv", &b}, {"pdbx_pdb_model_num", &model}};
        for (std::size_t k = 0; k < tags.size(); ++k)
            if (const auto it = known.find(tags[k].substr(tags[k].find('.') + 1)); it != known.end() && *it->second < 0)
                *it->second = static_cast<int>(k);
    }
};

// The `_atom_site` rows made into records, with MODEL, TER and ENDMDL between them.
struct AtomRecords {
    const std::string& fileName;
    AtomColumns columns;
    std::vector<SourceLine>& out;
    // Records without a group_PDB and their label_asym_id.
    std::vector<std::pair<std::size_t, std::string>>& ungrouped;
    // The model number of the records so far; it stays empty until a row carries
    // pdbx_PDB_model_num.
    std::optional<long> model;
    // `asym` is the last atom's label_asym_id, or its chain, and `any` says an atom was written
    // since the last MODEL, so TER goes only between atoms.
    std::string asym;
    bool any = false;

    [[noreturn]] void fail(std::size_t at, const std::string& what) const {
        throw Error(ErrorKind::BadInput, "Line " + std::to_string(at) + " of " + fileName + ": " + what);
    }

    // Takes a row with one token per tag and throws on the first value that cannot fit a PDB atom
    // record.
    void add(const std::vector<Token>& row) {
        const std::size_t at = row.front().line;
        const auto value = [&](int column) -> std::optional<std::string> {
            if (column < 0 || row[static_cast<std::size_t>(column)].null) return std::nullopt;
            return row[static_cast<std::size_t>(column)].text;
        };
        // An auth_* value wins over its label_* twin; a null or absent auth column falls back to
        // the label one.
        const auto either = [&](int auth, int label) { return value(auth) ? value(auth) : value(label); };
        const auto fitting = [&](std::optional<std::string> v, std::size_t width, const char* what) {
            if (v && v->size() > width)
                fail(at, std::string(what) + " '" + *v + "' is longer than the " + std::to_string(width) + " character" +
                             (width == 1 ? "" : "s") + " a PDB record holds");
            // An absent optional field becomes an empty string and is written as a blank column.
            return v.value_or("");
        };
        const auto required = [&](std::optional<std::string> v, const char* what) {
            if (!v) fail(at, std::string("the atom has no ") + what);
            return *v;
        };

        // A missing group_PDB reads as ATOM here; mmcifRecords may turn the record into HETATM
        // later.
        const std::string group = upper(value(columns.group).value_or("ATOM"));
        if (group != "ATOM" && group != "HETATM") fail(at, "group_PDB '" + group + "' is neither ATOM nor HETATM");
        const std::string name = fitting(required(either(columns.authAtom, columns.labelAtom), "name"), 4, "atom name");
        const std::string resName =
            fitting(required(either(columns.authComp, columns.labelComp), "residue name"), 3, "residue name");
        const std::string chain = fitting(either(columns.authAsym, columns.labelAsym), 1, "chain");
        const std::string alt = fitting(value(columns.alt), 1, "alternate location");
        const std::string insertion = fitting(value(columns.insertion), 1, "insertion code");
        std::string element = upper(value(columns.element).value_or(""));
        // An element longer than two characters, or one not starting with a letter, is left blank
        // rather than refused.
        if (element.size() > 2 || !std::isalpha(static_cast<unsigned char>(element.empty() ? ' ' : element[0])))
            element.clear();

        const std::string seq = required(either(columns.authSeq, columns.labelSeq), "residue number");
        char* end = nullptr;
        const long resSeq = std::strtol(seq.c_str(), &end, 10);
        // The residue number must fit the four columns of %4ld, so -999 to 9999.
        if (*end != '\0' || resSeq < -999 || resSeq > 9999)
            fail(at, "residue number '" + seq + "' is not a number of at most four columns");

        double xyz[3];
        const int axes[3] = {columns.x, columns.y, columns.z};
        for (int k = 0; k < 3; ++k) {
            const std::string text = required(value(axes[k]), "coordinates");
            const std::optional<double> v = number(text);
            char field[64];
            // Exactly eight characters from %8.3f means the value fits its columns; 10000 and
            // -1000 each give nine and fail.
            if (!v || std::snprintf(field, sizeof field, "%8.3f", *v) != 8)
                fail(at, "coordinate '" + text + "' is not a number that fits the PDB columns (-999.999 to 9999.999)");
            xyz[k] = *v;
        }
        // Occupancy and B-factor that do not fit stay blank: the defaults stand in.
        const auto decimal = [&](int column) {
            char field[64] = "";
            if (const auto text = value(column))
                if (const auto v = number(*text); !v || std::snprintf(field, sizeof field, "%6.2f", *v) != 6) field[0] = 0;
            return std::string(field);
        };

        // A new model number closes the previous model with ENDMDL and opens MODEL; `any` resets
        // so no TER comes before the new model's first atom.
        if (const auto m = value(columns.model)) {
            const long serial = std::strtol(m->c_str(), &end, 10);
            if (*end != '\0' || m->empty()) fail(at, "model number '" + *m + "' is not a number");
            if (!model || *model != serial) {
                if (model) out.push_back({"ENDMDL", at});
                char text[32];
                // Example: model 2 is written as MODEL, five spaces and 2 right-aligned in four
                // columns.
                std::snprintf(text, sizeof text, "MODEL     %4ld", serial);
                out.push_back({text, at});
                model = serial;
                any = false;
            }
        }
        // TER goes where label_asym_id changes, or the chain when that column is null or absent;
        // chains A then B give A's atoms, TER, then B's atoms.
        const std::string asymHere = value(columns.labelAsym).value_or(chain);
        if (any && asymHere != asym) out.push_back({"TER", at});
        asym = asymHere;
        any = true;

        // Columns 13-16: a two-letter element's name starts in column 13, like a
        // four-character name or one that opens with a digit.
        const bool wide = name.size() >= 4 || std::isdigit(static_cast<unsigned char>(name[0])) ||
                          (element.size() == 2 && upper(name).starts_with(element));
        // Example: CA with element C starts in column 14 as " CA"; CA with element CA is wide and
        // starts in column 13.
        const std::string nameField = wide ? name : " " + name;
        std::string serial = value(columns.id).value_or("");
        // A serial longer than its five columns is dropped and left blank.
        if (serial.size() > 5) serial.clear();
        char text[160];
        // The layout puts serial in columns 7-11, name 13-16, alt 17, residue 18-20, chain 22,
        // number 23-26, insertion 27, coordinates 31-54, occupancy 55-60, B 61-66 and element
        // 77-78, making 80 columns.
        std::snprintf(text, sizeof text, "%-6s%5s %-4s%c%3s %c%4ld%c   %8.3f%8.3f%8.3f%6s%6s          %2s  ",
                      group.c_str(), serial.c_str(), nameField.c_str(), alt.empty() ? ' ' : alt[0], resName.c_str(),
                      chain.empty() ? ' ' : chain[0], resSeq, insertion.empty() ? ' ' : insertion[0], xyz[0], xyz[1],
                      xyz[2], decimal(columns.occupancy).c_str(), decimal(columns.b).c_str(), element.c_str());
        // Without group_PDB the atom's entity decides, once the entities are read.
        if (!value(columns.group)) ungrouped.push_back({out.size(), value(columns.labelAsym).value_or("")});
        // The index saved just above is this record's position in `out`.
        out.push_back({text, at});
    }
};

// Header records from the block's items: HEADER, TITLE (70 columns a line) and CRYST1.
std::vector<SourceLine> headerRecords(const std::map<std::string, std::string>& items) {
    const auto item = [&](const char* tag) {
        const auto it = items.find(tag);
        return it == items.end() ? std::string() : it->second;
    };
    std::vector<SourceLine> out;
    const std::string keywords = item("_struct_keywords.pdbx_keywords"), id = item("_entry.id");
    // The deposition date, 2026-12-14, is written 14-DEC-26.
    std::string date;
    // A YYYY-MM-DD value becomes DD-MON-YY; any other shape, or a month outside 1-12, leaves the
    // date blank.
    if (const std::string d = item("_pdbx_database_status.recvd_initial_deposition_date");
        d.size() == 10 && d[4] == '-' && d[7] == '-') {
        static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
        const int month = std::atoi(d.substr(5, 2).c_str());
        if (month >= 1 && month <= 12) date = d.substr(8, 2) + "-" + kMonths[month - 1] + "-" + d.substr(2, 2);
    }
    // HEADER is written when any of its three fields is known; an id is kept only when it has four
    // characters.
    if (!keywords.empty() || !date.empty() || id.size() == 4) {
        char text[96];
        std::snprintf(text, sizeof text, "HEADER    %-40.40s%9.9s   %-4.4s", keywords.c_str(), date.c_str(),
                      id.size() == 4 ? id.c_str() : "");
        out.push_back({padded(text)});
    }
    std::string title = item("_struct.title");
    for (char& c : title)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    for (std::size_t at = 0, k = 1; at < title.size(); ++k) {
        std::size_t take = std::min<std::size_t>(title.size() - at, k == 1 ? 70 : 69);
        // Lines break between words where one falls in the last third.
        if (at + take < title.size())
            if (const std::size_t space = title.rfind(' ', at + take); space != std::string::npos && space > at + 46)
                take = space - at;
        char lead[16];
        // Continuation lines carry their number right-aligned in columns 9-10.
        std::snprintf(lead, sizeof lead, k == 1 ? "TITLE     " : "TITLE   %2zu ", k);
        out.push_back({padded(lead + title.substr(at, take))});
        at += take;
        while (at < title.size() && title[at] == ' ') ++at;
    }
    const auto a = number(item("_cell.length_a")), b = number(item("_cell.length_b")), c = number(item("_cell.length_c"));
    // CRYST1 needs all three lengths. Absent angles read as 90 degrees, an absent space group as P
    // 1, and Z is written only when it is from 0 to below 10000.
    if (a && b && c) {
        const auto angle = [&](const char* tag) { return number(item(tag)).value_or(90.0); };
        std::string group = item("_symmetry.space_group_name_h-m");
        if (group.empty()) group = item("_space_group.name_h-m_alt");
        if (group.empty()) group = "P 1";
        const auto z = number(item("_cell.z_pdb"));
        char text[128];
        std::snprintf(text, sizeof text, "CRYST1%9.3f%9.3f%9.3f%7.2f%7.2f%7.2f %-11.11s%4s", *a, *b, *c,
                      angle("_cell.angle_alpha"), angle("_cell.angle_beta"), angle("_cell.angle_gamma"), group.c_str(),
                      z && *z >= 0 && *z < 10000 ? std::to_string(static_cast<int>(*z)).c_str() : "");
        out.push_back({padded(text)});
    }
    return out;
}

}  // namespace

// True when the first non-blank text on the line starts with data_, in any case.
bool opensDataBlock(const std::string& line) {
    std::size_t b = 0;
    while (b < line.size() && isBlank(line[b])) ++b;
    return lower(line.substr(b, 5)) == "data_";
}

// `first` is the line already taken from `in` that opened the block and `firstNumber` its number;
// the tokenizer starts on it as if it had read it itself.
std::vector<SourceLine> mmcifRecords(InputLines& in, const std::string& first, std::size_t firstNumber,
                                     const std::string& fileName, std::vector<std::string>& notes) {
    Tokenizer tokens{in, fileName, first, 0, firstNumber, true, {}};
    // The first line never went through nextLine(), so its '\r' is removed here.
    if (!first.empty() && first.back() == '\r') tokens.line.pop_back();
    if (tokens.next().kind != Token::Kind::Data) tokens.fail(firstNumber, "no data_ block opens the file");

    static const char* const kItems[] = {
        "_cell.length_a", "_cell.length_b", "_cell.length_c", "_cell.angle_alpha", "_cell.angle_beta",
        "_cell.angle_gamma", "_cell.z_pdb", "_symmetry.space_group_name_h-m", "_space_group.name_h-m_alt",
        "_entry.id", "_struct_keywords.pdbx_keywords", "_struct.title",
        "_pdbx_database_status.recvd_initial_deposition_date"};
    std::map<std::string, std::string> items;
    // Keeps only the header items, skipping nulls; emplace lets the first value for a tag win.
    const auto note = [&](const std::string& tag, const Token& value) {
        for (const char* wanted : kItems)
            if (tag == wanted && !value.null) items.emplace(tag, value.text);
    };
    std::vector<SourceLine> atoms;
    std::vector<std::pair<std::size_t, std::string>> ungrouped;
    bool sawAtoms = false;
    // Each asym's entity type: what is not polymer is HETATM where no group_PDB says.
    std::map<std::string, std::string> entityType, asymEntity, single;
    // Fills the entity and asym tables from one row, read through `value`, which gives an empty
    // string for an absent or null tag.
    const auto describe = [&](const std::string& category, const auto& value) {
        if (category == "_entity") entityType[value("_entity.id")] = lower(value("_entity.type"));
        if (category == "_struct_asym") asymEntity[value("_struct_asym.id")] = value("_struct_asym.entity_id");
    };
    Token t = tokens.next();
    // Reading stops at the end of input or at the next data_ token, which stays in `t` for the
    // note below.
    for (; t.kind != Token::Kind::End && t.kind != Token::Kind::Data; t = tokens.next()) {
        switch (t.kind) {
        case Token::Kind::Reserved:
            // fail() never returns, so these cases do not fall through.
            tokens.fail(t.line, "'" + t.text + "' has no place in a structure file");
        case Token::Kind::Value:
            tokens.fail(t.line, "the value '" + t.text.substr(0, 40) + "' has no tag before it");
        case Token::Kind::Tag: {
            const Token value = tokens.next();
            if (value.kind != Token::Kind::Value) tokens.fail(t.line, "the tag " + t.text + " has no value");
            note(lower(t.text), value);
            // Every non-null single item is kept, so _entity and _struct_asym written as plain
            // items rather than loops can be described after the block.
            if (!value.null) single.emplace(lower(t.text), value.text);
            break;
        }
        case Token::Kind::Loop: {
            std::vector<std::string> tags;
            Token u = tokens.next();
            for (; u.kind == Token::Kind::Tag; u = tokens.next()) tags.push_back(lower(u.text));
            if (tags.empty()) tokens.fail(t.line, "loop_ without tags");
            const std::string category = tags[0].substr(0, tags[0].find('.'));
            // Only the first loop of atoms counts, as only the first block does.
            const bool isAtoms = category == "_atom_site" && !sawAtoms;
            // An AtomRecords is made for every loop but is used only for the atom loop; it writes
            // into the shared `atoms` and `ungrouped`.
            AtomRecords records{fileName, AtomColumns(tags), atoms, ungrouped, {}, {}, false};
            if (isAtoms) {
                sawAtoms = true;
                const AtomColumns& c = records.columns;
                if (c.x < 0 || c.y < 0 || c.z < 0) tokens.fail(t.line, "the _atom_site loop has no Cartn_x, Cartn_y or Cartn_z");
            }
            std::vector<Token> row;
            std::size_t rows = 0;
            // Values gather until a row has one per tag; the first token that is not a value ends
            // the loop.
            for (; u.kind == Token::Kind::Value; u = tokens.next()) {
                row.push_back(std::move(u));
                if (row.size() < tags.size()) continue;
                if (isAtoms) records.add(row);
                // Of other loops only the first row feeds the header items, so a one-row looped
                // _cell reads like single items.
                if (category == "_entity" || category == "_struct_asym")
                    describe(category, [&](const char* tag) {
                        for (std::size_t k = 0; k < tags.size(); ++k)
                            if (tags[k] == tag && !row[k].null) return row[k].text;
                        return std::string();
                    });
                else if (rows == 0)
                    for (std::size_t k = 0; k < tags.size(); ++k) note(tags[k], row[k]);
                ++rows;
                row.clear();
            }
            if (!row.empty())
                tokens.fail(row.back().line, "the loop of " + category + " ends inside a row (" +
                                                 std::to_string(row.size()) + " of its " + std::to_string(tags.size()) +
                                                 " values)");
            // The last model is closed here; number 0 marks a record made for no input line.
            if (isAtoms && records.model) atoms.push_back({"ENDMDL", 0});
            // The token that ended the loop is pushed back so the outer loop takes it next.
            tokens.pushed = std::move(u);
            break;
        }
        default:
            break;
        }
    }
    if (t.kind == Token::Kind::Data)
        notes.push_back("Read past: the data blocks from line " + std::to_string(t.line) + " on (" +
                        t.text.substr(0, 40) + "); only the first block is read");
    // Entity and asym descriptions given as single items are applied after the block, overwriting
    // loop entries with the same ids.
    for (const char* category : {"_entity", "_struct_asym"})
        describe(category, [&](const char* tag) {
            const auto it = single.find(tag);
            return it == single.end() ? std::string() : it->second;
        });
    // An ungrouped atom becomes HETATM when its asym's entity is non-polymer, water or branched;
    // an unknown asym or entity leaves it ATOM.
    for (const auto& [index, asym] : ungrouped) {
        const auto entity = asymEntity.find(asym);
        const auto type = entity == asymEntity.end() ? entityType.end() : entityType.find(entity->second);
        if (type != entityType.end() && (type->second == "non-polymer" || type->second == "water" || type->second == "branched"))
            atoms[index].text.replace(0, 6, "HETATM");
    }
    // Header records come first, then the atom records in file order.
    std::vector<SourceLine> out = headerRecords(items);
    out.insert(out.end(), std::make_move_iterator(atoms.begin()), std::make_move_iterator(atoms.end()));
    return out;
}

}  // namespace protmin
