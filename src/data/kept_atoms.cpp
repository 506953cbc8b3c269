/*
 * Holds constants (charge, radius, well depth and a source text) for non-protein atoms, filed as
 * water, ion or other. read fills the rows from seven-field lines that readTable hands to a
 * callback. It then requires the water oxygen, water hydrogen and generic other rows, which water
 * and other dereference without checks. Lookups match exact strings, and "*" is a wildcard only
 * because it is stored and asked for literally.
 */
#include "protmin/data/kept_atoms.h"

#include <cmath>
#include <cstdlib>

#include "core/line_reader.h"
#include "protmin/core/error.h"

namespace protmin {

namespace {

bool number(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // Fails on empty text, trailing characters or a non-finite value.
    return !text.empty() && *end == '\0' && std::isfinite(value);
}

}  // namespace

void KeptAtomTable::read(const std::string& path) {
    rows.clear();
    readTable(path, "kept-atom table", [&](const std::vector<std::string>& f) {
        Row r;
        const bool ok = f.size() == 7 && (f[0] == "water" || f[0] == "ion" || f[0] == "other") &&
                        number(f[3], r.constants.charge) && number(f[4], r.constants.radius) &&
                        number(f[5], r.constants.epsilon) && r.constants.radius >= 0.0 && r.constants.epsilon >= 0.0;
        if (!ok) return false;
        r.kind = f[0], r.residue = f[1], r.element = f[2], r.constants.source = f[6];
        rows.push_back(std::move(r));
        return true;
    });
    // Once this passes, water() and other() always have a row to return.
    if (find("water", "*", "O") == nullptr || find("water", "*", "H") == nullptr || find("other", "*", "*") == nullptr)
        throw Error(ErrorKind::DataMissing, "Kept-atom table " + path + " lacks the water or the generic rows");
}

const KeptConstants* KeptAtomTable::find(const std::string& kind, const std::string& residue,
                                         const std::string& element) const {
    // The first matching row wins; later duplicates are ignored.
    for (const Row& r : rows)
        if (r.kind == kind && r.residue == residue && r.element == element) return &r.constants;
    return nullptr;
}

const KeptConstants& KeptAtomTable::water(const std::string& element) const {
    // "H" and "D" use the water hydrogen row and any other element uses the oxygen row, so "D"
    // gives H and "X" gives O.
    return *find("water", "*", element == "H" || element == "D" ? "H" : "O");
}

// Null for an ion without a row; unlike water and other there is no fallback.
const KeptConstants* KeptAtomTable::ion(const std::string& residue) const { return find("ion", residue, "*"); }

const KeptConstants& KeptAtomTable::other(const std::string& element) const {
    const KeptConstants* c = find("other", "*", element);
    // An element-specific row comes first, else the generic "*" row.
    return c != nullptr ? *c : *find("other", "*", "*");
}

}  // namespace protmin
