// residue: one amino-acid residue: its atom graph (records of the residue, backbone
// and template bonds), number, name, position in the structure, terminus tag, rings
// and the six torsion slots (four serials each, 0 = not set). Also the operations
// built on it: term enumeration, torsion measurement and turning, clash counts.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protmin/topology/Graph.h"
#include "protmin/io/pdb.h"
#include "protmin/data/templates.h"
#include "protmin/topology/terms.h"

namespace protmin {

using TorsionSlot = std::array<unsigned, 4>;

class residue {
public:
    Graph<pdbRecord> graph;
    unsigned resSeq = 0;
    unsigned firstAtom = 0;  // serial of the first record (inclusive)
    unsigned lastAtom = 0;   // serial of the last record (inclusive)
    std::string resName;
    TorsionSlot phi{}, psi{}, omega{}, chi1{}, chi2{}, chi3{};
    std::vector<std::vector<int>> rings;
    std::string terminus;  // "N", "C" or "M"
    int numChi = 0;
    char ssCode = 'L';

    // Destroying a residue that is still joined splits it off first (its graph
    // undoes the join), so no neighbour keeps a link into freed vertices.
    residue() = default;
    residue(const residue&) = delete;
    residue& operator=(const residue&) = delete;

    // Building (the structure's records must be numbered as the run requires).
    void create(pdb& structure, unsigned resNumber);
    // As above, with the index of the residue's first record known (records.size()
    // if it has none): building every residue then costs one pass, not one each.
    void create(pdb& structure, unsigned resNumber, std::size_t first);
    void buildBackbone();
    void findRing();
    void setChi1();
    void setChi2();
    void setChi3();
    void join(residue& next);
    void remove(residue& next);
    void print() const;

    // Annotation.
    void setRamachandranAngles(residue& next);
    void setPolar(pdb& structure) const;

    // Term enumeration; farFirst is the first serial of the residue after the
    // successor, 0 when there is none.
    void getBondedAtomList(BondList& bonds, AngleList& angles, DihedralList& dihedrals,
                           IDihedralList& idihedrals, NonBondList& nonbonds,
                           unsigned lastSerial, unsigned farFirst);

    // Torsions in degrees, (-180, 180]; -1.0 when the residue lacks the torsion.
    double getPhiAngle(const pdb& structure) const;
    double getPsiAngle(const pdb& structure) const;
    double getOmegaAngle(const pdb& structure) const;
    double getChi1Angle(const pdb& structure) const;
    double getChi2Angle(const pdb& structure) const;
    double getChi3Angle(const pdb& structure) const;
    // A positive angle (degrees) lowers the torsion by that much.
    void rotateChi1(pdb& structure, double angle) const;
    void rotateChi2(pdb& structure, double angle) const;
    void rotatePhi(pdb& structure, double angle) const;
    void rotatePsi(pdb& structure, double angle) const;
    void setPhiAngle(pdb& structure, double target) const;
    void setPsiAngle(pdb& structure, double target) const;

    // Clash counts against another residue (heavy atoms only).
    unsigned countClashAll(const residue& other, const pdb& structure) const;
    unsigned countClashSS(const residue& other, const pdb& structure) const;
    unsigned countClashSM(const residue& other, const pdb& structure) const;
    unsigned countClashMS(const residue& other, const pdb& structure) const;
    unsigned countClashMM(const residue& other, const pdb& structure) const;
    bool isClashingSS(const residue& other, const pdb& structure) const;
    bool isClashingSM(const residue& other, const pdb& structure) const;
    bool isClashingMS(const residue& other, const pdb& structure) const;
    bool isClashingMM(const residue& other, const pdb& structure) const;
};

}  // namespace protmin
