// selection: the small language that names a set of atoms ("backbone and chain A",
// "resid 10-20 and not hydrogens") for restraints and fixed atoms; docs/selection.md
// is its user-facing description. Parsing is separate from evaluation so that a
// command line can be refused for its syntax before any structure is read.
// Internal for now: the syntax may still grow with the options that use it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protmin/prepare/structure.h"

namespace protmin {

// What a residue is; the reader knows it, the atom's names alone do not always
// tell (a calcium ion and an alpha carbon are both "CA").
enum class AtomCategory { Protein, Water, Ion, Ligand };

struct SelectionAtom {
    AtomInfo info;
    AtomCategory category = AtomCategory::Protein;
    bool built = false;  // added by protmin, not read
};

std::vector<SelectionAtom> selectionAtoms(const std::vector<AtomInfo>& atoms,
                                          AtomCategory category = AtomCategory::Protein);

// A parsed expression: a flat tree, nodes referring to earlier nodes by index,
// the root last.
struct SelectionNode {
    enum class Kind {
        All, None, Protein, Backbone, Alpha, Heavy, Hydrogen, Built, Ligand, Water, Ion, SideChain,
        Chain, ResidueId, ResidueName, AtomName, Element, Serial,
        Not, And, Or,
    };
    // Inclusive, ordered by number, then insertion code (as unsigned char, so a
    // blank code comes before letters). An end written without a code takes the
    // whole number: '\0' as low code, '\xff' as high. Serials use numbers alone.
    struct Range {
        long low = 0, high = 0;
        char lowCode = '\0', highCode = '\xff';
    };
    Kind kind = Kind::All;
    std::size_t left = 0, right = 0;  // operands of Not (left), And, Or
    std::vector<std::string> names;   // Chain, ResidueName, AtomName, Element
    std::vector<Range> ranges;        // ResidueId, Serial
};

struct Selection {
    std::string text;
    std::vector<SelectionNode> nodes;
};

// Throws Error (Usage) naming the bad token and its 1-based column: an unknown
// word, a missing operand or value, an unbalanced parenthesis, a bad number or
// range, an empty expression.
Selection parseSelection(std::string_view text);

// One flag per atom.
std::vector<bool> evaluateSelection(const Selection& selection, std::span<const SelectionAtom> atoms);

// Throws Error (Usage) when no flag is set: a restraint or a fixed set that
// matches nothing is almost certainly a typo in a name or a number.
void requireSomeAtom(const Selection& selection, const std::vector<bool>& mask);

// Parse and evaluate in one; `nonEmpty` adds requireSomeAtom.
std::vector<bool> selectAtoms(std::string_view text, std::span<const SelectionAtom> atoms, bool nonEmpty = false);

}  // namespace protmin
