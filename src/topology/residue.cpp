// Residue construction from the connectivity templates (templates.h), torsion slots, apolar
// flags and the enumeration of the force-field terms of one residue.
#include "protmin/topology/residue.h"

#include "protmin/data/templates.h"

#include <cstdio>
#include <span>
#include <string_view>
#include "protmin/core/message.h"

namespace protmin {

namespace {

// The apolar carbons of the hydrophobic contact term.
constexpr std::string_view kApolarCarbons[] = {"CA",  "CB",  "CG",  "CG1", "CG2", "CD",
                                               "CD1", "CD2", "CE",  "CE1", "CE2", "CE3",
                                               "CZ",  "CZ1", "CZ2", "CZ3", "CH2"};

// Serial of the named atom of residue `seq` in g, 0 when absent. Serial 0 is
// never a record, so an absent atom leaves its slot position visibly unset.
unsigned serialOf(const Graph<pdbRecord>& g, unsigned seq, const char* name) {
    const vertex<pdbRecord>* v = g.findVertex(seq, name);
    return v != nullptr ? v->data.serial : 0;
}

// Optional position: the first candidate found, else the slot keeps its value.
void setFirstFound(unsigned& position, const Graph<pdbRecord>& g, unsigned seq,
                   std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (unsigned s = serialOf(g, seq, name); s != 0) {
            position = s;
            return;
        }
    }
}

// An improper about v from its first three edges; false when v has fewer.
bool makeImproper(const vertex<pdbRecord>* v, IDihedral& out) {
    const edge<pdbRecord>* e1 = v->edges.get();
    const edge<pdbRecord>* e2 = e1 != nullptr ? e1->next.get() : nullptr;
    const edge<pdbRecord>* e3 = e2 != nullptr ? e2->next.get() : nullptr;
    if (e3 == nullptr) return false;
    out = IDihedral{};
    out.atom1 = e1->target->data.serial;
    out.atom2 = e2->target->data.serial;
    out.atom3 = v->data.serial;
    out.atom4 = e3->target->data.serial;
    return true;
}

bool sameOrReversed(const Dihedral& d, const unsigned (&q)[4]) {
    return (d.atom1 == q[0] && d.atom2 == q[1] && d.atom3 == q[2] && d.atom4 == q[3]) ||
           (d.atom1 == q[3] && d.atom2 == q[2] && d.atom3 == q[1] && d.atom4 == q[0]);
}

}  // namespace

// Rebuilds the residue from scratch: slots, rings and numChi start unset again.
// A residue number without records leaves an empty residue (firstAtom 0, no
// graph, no slots); joining it does nothing.
void residue::create(pdb& structure, unsigned resNumber) {
    const std::vector<pdbRecord>& atoms = structure.atoms;
    std::size_t i = 0;
    while (i < atoms.size() && atoms[i].resSeq != resNumber) ++i;
    create(structure, resNumber, i);
}

void residue::create(pdb& structure, unsigned resNumber, std::size_t first) {
    graph.clear();
    resSeq = resNumber;
    firstAtom = lastAtom = 0;
    resName.clear();
    phi = psi = omega = chi1 = chi2 = chi3 = TorsionSlot{};
    rings.clear();
    numChi = 0;

    const std::vector<pdbRecord>& atoms = structure.atoms;
    std::size_t i = first;
    const char tag = structure.terminusOf(resNumber);
    terminus.assign(1, tag);
    if (i == atoms.size()) return;

    firstAtom = static_cast<unsigned>(i + 1);
    resName = atoms[i].residueName();
    for (; i < atoms.size() && atoms[i].resSeq == resNumber; ++i) {
        graph.addVertex(atoms[i]);
        lastAtom = static_cast<unsigned>(i + 1);
    }

    buildBackbone();
    const ResidueTemplate* type = findTemplate(resName);
    if (type == nullptr) return;
    for (const TemplateBond& b : type->bonds) graph.addEdge(b.atom1, b.atom2, resSeq);
    if (type->hasRing) findRing();
    if (type->numChi >= 1) setChi1();
    if (type->numChi >= 2) setChi2();
    if (type->numChi >= 3) setChi3();
    numChi = type->numChi;
}

void residue::buildBackbone() {
    for (const TemplateBond& b : kBackboneBonds) graph.addEdge(b.atom1, b.atom2, resSeq);
}

void residue::findRing() {
    const vertex<pdbRecord>* v = graph.moveFirst();
    rings = v != nullptr ? graph.findCycle(static_cast<int>(v->data.serial)) : std::vector<std::vector<int>>{};
}

// Mandatory positions (N, CA, CB, ...) missing from the input are left at 0 so
// that the slot reads as absent; optional ones keep their previous value.
void residue::setChi1() {
    chi1[0] = serialOf(graph, resSeq, "N");
    chi1[1] = serialOf(graph, resSeq, "CA");
    chi1[2] = serialOf(graph, resSeq, "CB");
    setFirstFound(chi1[3], graph, resSeq, {"CG", "CG1", "SG", "OG", "OG1"});
}

void residue::setChi2() {
    chi2[0] = serialOf(graph, resSeq, "CA");
    chi2[1] = serialOf(graph, resSeq, "CB");
    setFirstFound(chi2[2], graph, resSeq, {"CG", "CG1", "CG2"});
    setFirstFound(chi2[3], graph, resSeq, {"CD", "OD1", "ND1", "SD", "CD1"});
}

void residue::setChi3() {
    chi3[0] = serialOf(graph, resSeq, "CB");
    setFirstFound(chi3[1], graph, resSeq, {"CG"});
    setFirstFound(chi3[2], graph, resSeq, {"CD", "SD"});
    setFirstFound(chi3[3], graph, resSeq, {"NE", "OE1", "CE"});
}

void residue::join(residue& next) { graph.join(next.graph); }

void residue::remove(residue& next) { graph.remove(next.graph); }

void residue::print() const {
    messagef("%s    \n", resName.c_str());
    graph.print();
}

// Backbone lookups are mandatory: a missing atom leaves its position at 0.
void residue::setRamachandranAngles(residue& next) {
    const unsigned n = resSeq;
    const unsigned N0 = serialOf(graph, n, "N"), CA0 = serialOf(graph, n, "CA"), C0 = serialOf(graph, n, "C");
    const unsigned N1 = serialOf(graph, n + 1, "N"), CA1 = serialOf(graph, n + 1, "CA"),
                   C1 = serialOf(graph, n + 1, "C");
    psi = {N0, CA0, C0, N1};
    omega = {CA0, C0, N1, CA1};
    next.phi = {C0, N1, CA1, C1};
}

void residue::setPolar(pdb& structure) const {
    if (firstAtom == 0) return;
    for (unsigned s = firstAtom; s <= lastAtom && s <= structure.atoms.size(); ++s) {
        pdbRecord& r = structure.atoms[s - 1];
        const std::string name = r.getAtomName();
        r.hydrophobic = 0;
        for (std::string_view c : kApolarCarbons)
            if (name == c) r.hydrophobic = 1;
    }
}

void residue::getBondedAtomList(BondList& bonds, AngleList& angles, DihedralList& dihedrals,
                                IDihedralList& idihedrals, NonBondList& nonbonds, unsigned lastSerial,
                                unsigned farFirst) {
    graph.setDegree();
    // Torsions of this call, for the ring step's duplicate test.
    std::vector<Dihedral> made;

    for (vertex<pdbRecord>* v = graph.moveFirst(); v != nullptr && v->data.resSeq == resSeq; v = v->next) {
        const unsigned vs = v->data.serial;
        IDihedral improper;
        if (v->degree == 3 && makeImproper(v, improper)) idihedrals.push_back(improper);

        for (vertex<pdbRecord>* w = v->next; w != nullptr; w = w->next) {
            const std::vector<int> path = graph.shortestPath(static_cast<int>(vs), static_cast<int>(w->data.serial));
            const auto at = [&](std::size_t k) { return static_cast<unsigned>(path[k]); };
            // A search that ran out without reaching w (w has no bonds) ends at some
            // other atom; its short path is not a term between v and w, and taking
            // it as one would repeat a term of other atoms. w is then as good as
            // infinitely far: a non-bonded pair.
            if (path.size() > 1 && path.size() < 5 && at(path.size() - 1) != w->data.serial) {
                nonbonds.push_back(NonBond{0.0, 0.0, vs, w->data.serial, false});
                continue;
            }
            switch (path.size()) {
                case 2: bonds.push_back(Bond{at(0), at(1), nullptr}); break;
                case 3: angles.push_back(Angle{at(0), at(1), at(2), nullptr}); break;
                case 4: {
                    Dihedral d{at(0), at(1), at(2), at(3), true, nullptr};
                    dihedrals.push_back(d);
                    made.push_back(d);
                    break;
                }
                case 5: nonbonds.push_back(NonBond{0.0, 0.0, vs, w->data.serial, false}); break;
                default: break;  // v has no bond at all
            }
        }

        if (farFirst != 0) nonbonds.appendRange(vs, farFirst, lastSerial);
    }

    // The successor's nitrogen gets its third bond only through the join, so its
    // improper belongs to this call. Too few bonds (e.g. no amide H): none.
    if (terminus != "C") {
        const vertex<pdbRecord>* amide = graph.findVertex(resSeq + 1, "N");
        IDihedral improper;
        if (amide != nullptr && makeImproper(amide, improper)) idihedrals.push_back(improper);
    }

    if (const ResidueTemplate* type = findTemplate(resName); type != nullptr && type->hasRing) {
        for (const std::vector<int>& ring : rings) {
            const std::size_t s = ring.size();
            if (s != 5 && s != 6) continue;
            for (std::size_t i = 0; i < s; ++i) {
                const unsigned q[4] = {static_cast<unsigned>(ring[i]), static_cast<unsigned>(ring[(i + 1) % s]),
                                       static_cast<unsigned>(ring[(i + 2) % s]),
                                       static_cast<unsigned>(ring[(i + 3) % s])};
                Dihedral d{q[0], q[1], q[2], q[3], false, nullptr};
                if (s == 6) {
                    bool seen = false;
                    for (const Dihedral& m : made) seen = seen || sameOrReversed(m, q);
                    if (seen) continue;
                }
                dihedrals.push_back(d);
                made.push_back(d);
            }
        }
    }
}

}  // namespace protmin
