// templates: the connectivity templates residues are built from: the backbone
// bonds every residue shares and, per residue name, the bonds beyond them in
// template order, whether the side chain holds a ring, how many chi torsions it
// has and whether the residue library has its terminal forms.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace protmin {

struct TemplateBond {
    const char* atom1;
    const char* atom2;
};

struct ResidueTemplate {
    std::string_view name;
    std::span<const TemplateBond> bonds;  // beyond the backbone; order matters (edge lists keep it)
    bool hasRing;
    int numChi;
    bool termini;  // the library has N- and C-terminal forms
};

// The backbone bonds of every residue, in the order edge lists keep.
extern const std::span<const TemplateBond> kBackboneBonds;

// The template of a residue name; null for a name without one.
const ResidueTemplate* findTemplate(const std::string& name);

// Residue names built from templates: the twenty amino acids, the protonation
// variants the library ships (HID, HIE, HIP, CYX, CYM, ASH, GLH, LYN) and the
// chain-end caps.
bool isProteinResidue(const std::string& name);
// The caps: ACE before a segment's first residue, NME or NH2 after its last. The
// residue beside a cap is an inner residue; a cap has one library form.
bool isCap(const std::string& name);
bool capsNTerminus(const std::string& name);
// True for those of them the library also has as N- and C-terminal forms.
bool hasTerminalForms(const std::string& name);
// The bonds a residue is built with, backbone first, in template order (the order
// the topology searches follow); empty for a name without a template.
std::vector<std::pair<std::string_view, std::string_view>> templateBonds(const std::string& name);

}  // namespace protmin
