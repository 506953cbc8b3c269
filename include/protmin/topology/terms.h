// The five force-field term records built by residue::getBondedAtomList, and the
// lists that hold them. Atoms are serials (1-based positions in pdb::atoms);
// `param` points into the global parameter set, null when none was found.
//
// The lists are only ever appended to and iterated front to back. The non-bonded
// list holds about N^2/2 pairs, so it is stored as runs (see NonBondList); the
// other lists hold O(N) terms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <list>
#include <utility>
#include <vector>

#include "protmin/data/Parameter.h"

namespace protmin {

class pdb;

struct Bond {
    unsigned atom1 = 0, atom2 = 0;
    const BondParameter* param = nullptr;
};

struct Angle {
    unsigned atom1 = 0, atom2 = 0, atom3 = 0;  // atom2 is the vertex
    const AngleParameter* param = nullptr;
};

struct Dihedral {
    unsigned atom1 = 0, atom2 = 0, atom3 = 0, atom4 = 0;
    bool is14 = false;  // atom1-atom4 is a 1-4 pair evaluated with this torsion
    const TorsionParameters* param = nullptr;
};

struct IDihedral {
    unsigned atom1 = 0, atom2 = 0, atom3 = 0, atom4 = 0;  // atom3 is the central atom
    const ITorsionParameter* param = nullptr;
};

struct NonBond {
    double A = 0.0;  // repulsive coefficient, eps R^12
    double B = 0.0;  // attractive coefficient, 2 eps R^6
    unsigned atom1 = 0, atom2 = 0;
    bool is14 = false;

    // Hydrophobic contact energy of the pair (<= 0), nonzero only between two
    // apolar carbons 3.076 A to about 4.31 A apart.
    double calcHydrophobicEnergyMC(const pdb& structure) const;
};

// A run of non-bonded pairs by 0-based atom index: atom atom1 with every atom
// first..last (the flat tables' form of a NonBondList run).
struct PairRun {
    int atom1 = 0, first = 0, last = 0;
};

using BondList = std::list<Bond>;
using AngleList = std::list<Angle>;
using DihedralList = std::list<Dihedral>;
using IDihedralList = std::list<IDihedral>;
// The non-bonded pairs in list order. Consecutive pairs with the same first atom,
// consecutive second atoms and the same mark and coefficients share one run, so the
// list of a chain (every pair i < j except the few within three bonds) takes
// O(N + excluded pairs) memory: per atom the gaps its bonded partners leave.
//
// Until coefficients are set (setNonBondParameter), a pair has the A and B it was
// appended with. Afterwards every pair takes A and B from a table indexed by the
// classes of its two atoms (atoms with the same radius and well depth share a
// class), which gives the same numbers as combining the two atoms pair by pair.
class NonBondList {
public:
    struct Run {
        unsigned atom1 = 0;
        unsigned first = 0, last = 0;  // second atoms first..last, ascending
        bool is14 = false;
        double A = 0.0, B = 0.0;       // as appended
        std::size_t size() const { return static_cast<std::size_t>(last) - first + 1; }
    };

    // Pair coefficients by atom class: A and B of (atom1, atom2) are
    // A[classOf[atom1 - 1] * classes + classOf[atom2 - 1]] (likewise B). A serial
    // outside classOf gets 0 and 0.
    struct Coefficients {
        std::vector<std::uint32_t> classOf;
        std::vector<double> A, B;
        std::uint32_t classes = 0;
        bool pair(unsigned atom1, unsigned atom2, double& a, double& b) const;
    };

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = NonBond;
        using difference_type = std::ptrdiff_t;
        using pointer = const NonBond*;
        using reference = const NonBond&;
        const_iterator() = default;
        const NonBond& operator*() const { return current; }
        const NonBond* operator->() const { return &current; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const const_iterator& o) const { return run == o.run && atom2 == o.atom2; }

    private:
        friend class NonBondList;
        const_iterator(const NonBondList* list, std::size_t run);
        void load();
        const NonBondList* list = nullptr;
        std::size_t run = 0;
        unsigned atom2 = 0;
        NonBond current;
    };
    using iterator = const_iterator;

    NonBondList() = default;
    NonBondList(std::initializer_list<NonBond> pairs);

    void push_back(const NonBond& pair);
    // Appends (atom1, j) for j = first..last (nothing when last < first), unmarked,
    // with zero coefficients: what the enumeration lists for distant residues.
    void appendRange(unsigned atom1, unsigned first, unsigned last);
    // Takes out every listed pair, in either order, wherever it stands; the rest
    // keeps its order. For the few pairs a bond outside the residue chain covers.
    void removePairs(std::vector<std::pair<unsigned, unsigned>> pairs);
    void clear();

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const std::vector<Run>& runs() const { return runList; }
    NonBond front() const { return *begin(); }
    NonBond back() const;
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, runList.size()); }

    void setCoefficients(Coefficients table) {
        coefficients = std::move(table);
        parameterised = true;
    }
    bool hasCoefficients() const { return parameterised; }
    const Coefficients& coefficientTable() const { return coefficients; }
    // A and B of a pair of the given run, whichever source holds them.
    void pairCoefficients(const Run& run, unsigned atom2, double& A, double& B) const;

private:
    std::vector<Run> runList;
    std::size_t count = 0;
    Coefficients coefficients;
    bool parameterised = false;
};

// The five term lists of a structure, as enumerated from its residues.
struct TermLists {
    BondList bonds;
    AngleList angles;
    DihedralList dihedrals;
    IDihedralList idihedrals;
    NonBondList nonbonds;
};

}  // namespace protmin
