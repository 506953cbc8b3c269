/*
 * Checks the hydrogens of each residue span for three faults: a name used twice, a position closer
 * than kCoincidentDistance to another atom of the same or a neighbouring residue, and a name the
 * residue's library file lacks. Each faulty residue is recorded once with its first reason. settle
 * then either throws (Keep) or removes those residues' hydrogens and adds a note. DiscardAll
 * removes every hydrogen instead. After any removal the serials are renumbered and the spans
 * recomputed, so the caller's spans stay consistent with the structure.
 */
#include "protmin/prepare/input_hydrogens.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "protmin/core/error.h"
#include "protmin/prepare/pipeline.h"

namespace protmin {

namespace {

// Residue (0-based span index) -> why its hydrogens are unusable, first reason only.
using Problems = std::map<std::size_t, std::string>;

std::string residueName(const pdb& s, const ResidueSpan& span, const EntryLayout& layout) {
    const pdbRecord& first = s.atoms[span.begin];
    return first.resName + " " + layout.label(first);
}

std::string listOf(const pdb& s, const std::vector<ResidueSpan>& spans, const Problems& problems,
                   const EntryLayout& layout) {
    std::string list;
    std::size_t shown = 0;
    for (const auto& [k, why] : problems) {
        // At most six residues are listed, in ascending span order from the map, followed by ",
        // ..." when there are more.
        if (shown++ == 6) {
            list += ", ...";
            break;
        }
        list += (list.empty() ? "" : ", ") + residueName(s, spans[k], layout) + " (" + why + ")";
    }
    return list;
}

// Removes the hydrogens of the residues named (every residue's when `all`),
// renumbers the serials and recomputes the spans. Returns how many went.
std::size_t removeHydrogens(pdb& s, std::vector<ResidueSpan>& spans, const Problems& problems, bool all) {
    std::vector<pdbRecord> kept;
    kept.reserve(s.atoms.size());
    for (std::size_t k = 0; k < spans.size(); ++k) {
        // Non-hydrogen atoms are always kept; hydrogens are dropped only from stripped residues.
        const bool strip = all || problems.count(k) != 0;
        for (std::size_t i = spans[k].begin; i < spans[k].end; ++i)
            if (!strip || !isInputHydrogen(s.atoms[i])) kept.push_back(s.atoms[i]);
    }
    const std::size_t removed = s.atoms.size() - kept.size();
    // Serials are renumbered 1, 2, 3, ... so they again match file order.
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i].serial = static_cast<unsigned>(i + 1);
    s.atoms = std::move(kept);
    s.numAtoms = static_cast<unsigned>(s.atoms.size());
    // Spans are rebuilt because every index after a removed atom has shifted.
    spans = residueSpans(s);
    return removed;
}

// What to do with the residues found: refuse (Keep) or discard their hydrogens.
bool settle(pdb& s, std::vector<ResidueSpan>& spans, const Problems& problems, InputHydrogens mode,
            const EntryLayout& layout, std::vector<std::string>& notes) {
    // With nothing found, the structure is left untouched and false is returned.
    if (problems.empty()) return false;
    const std::string list = listOf(s, spans, problems, layout);
    if (mode == InputHydrogens::Keep)
        throw Error(ErrorKind::BadInput, "Unusable hydrogens in the input: " + list +
                                             "; without --no-hydrogens they are discarded and built afresh "
                                             "(--rebuild-hydrogens rebuilds every hydrogen)");
    // Only the listed residues lose their hydrogens; those of every other residue stay.
    const std::size_t removed = removeHydrogens(s, spans, problems, false);
    notes.push_back("Hydrogens rebuilt: the input's hydrogens of " + std::to_string(problems.size()) +
                    (problems.size() == 1 ? " residue are" : " residues are") + " unusable: " + list + "; its " +
                    std::to_string(removed) + " hydrogens were discarded and are built afresh " +
                    "(--rebuild-hydrogens rebuilds every hydrogen)");
    return true;
}

}  // namespace

bool isInputHydrogen(const pdbRecord& record) {
    const std::string name = pdbRecord::normalise(record.atomName);
    // The test uses the normalised name, so a leading digit is moved to the end first: "1HB"
    // becomes "HB1" and counts as a hydrogen.
    return !name.empty() && (name[0] == 'H' || name[0] == 'D');
}

void screenInputHydrogens(pdb& s, std::vector<ResidueSpan>& spans, InputHydrogens mode, const EntryLayout& layout,
                          std::vector<std::string>& notes) {
    if (mode == InputHydrogens::DiscardAll) {
        const std::size_t removed = removeHydrogens(s, spans, {}, true);
        if (removed > 0)
            notes.push_back("Hydrogens discarded: all " + std::to_string(removed) +
                            " of the input's (--rebuild-hydrogens); they are built afresh");
        return;
    }
    Problems problems;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        std::set<std::string> seen;
        // The scan of a residue stops at its first problem, so the recorded reason is always the
        // first one.
        for (std::size_t i = spans[k].begin; i < spans[k].end && problems.count(k) == 0; ++i) {
            if (!isInputHydrogen(s.atoms[i])) continue;
            const std::string name = pdbRecord::normalise(s.atoms[i].atomName);
            // A failed set insertion means this name appeared earlier in the same residue.
            if (!seen.insert(name).second) problems[k] = name + " twice";
        }
    }
    // Hydrogens on top of another atom: residue by residue against the same and
    // the neighbouring residues, where a misplaced hydrogen lands.
    for (std::size_t k = 0; k < spans.size(); ++k) {
        if (problems.count(k) != 0) continue;
        // The window runs from the previous span's begin to the next span's end, or from the
        // residue's own span at either end of the chain.
        const std::size_t from = spans[k > 0 ? k - 1 : k].begin, to = spans[k + 1 < spans.size() ? k + 1 : k].end;
        for (std::size_t i = spans[k].begin; i < spans[k].end && problems.count(k) == 0; ++i) {
            const pdbRecord& h = s.atoms[i];
            if (!isInputHydrogen(h)) continue;
            for (std::size_t j = from; j < to; ++j) {
                const pdbRecord& b = s.atoms[j];
                const double d = std::hypot(h.x - b.x, h.y - b.y, h.z - b.z);
                // The atom itself is skipped. Any other atom closer than the limit, including one
                // at distance zero, marks the residue.
                if (j == i || d >= kCoincidentDistance) continue;
                char text[96];
                // A long name is cut to fit the 96-byte text and does not overrun it.
                std::snprintf(text, sizeof text, "%s %.3f A from %s", h.atomName.c_str(), d, b.atomName.c_str());
                problems[k] = text;
                break;
            }
        }
    }
    settle(s, spans, problems, mode, layout, notes);
}

bool screenHydrogenNames(pdb& s, std::vector<ResidueSpan>& spans, ResidueLibrary& library, InputHydrogens mode,
                         const EntryLayout& layout, std::vector<std::string>& notes) {
    // Nothing is checked when DiscardAll has already removed every input hydrogen.
    if (mode == InputHydrogens::DiscardAll) return false;
    Problems problems;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const LibraryFile& file = residueFile(s, spans[k], library, layout);
        const pdbRecord& first = s.atoms[spans[k].begin];
        for (std::size_t i = spans[k].begin; i < spans[k].end; ++i) {
            const pdbRecord& h = s.atoms[i];
            // The lookup uses the residue name of the span's first record and the hydrogen's
            // library name, which falls back to its normalised name.
            if (!isInputHydrogen(h) || file.find(first.residueName(), h.getAtomName()) != nullptr) continue;
            problems[k] = h.atomName + " not a name of " + first.residueName();
            break;
        }
    }
    // True when hydrogens were discarded, so the caller knows the structure and the spans changed.
    return settle(s, spans, problems, mode, layout, notes);
}

}  // namespace protmin
