// Parameter: the force-field parameter set read from a parm94-layout file, and the
// lookups by atom type (with the wildcard passes of torsions and impropers).
// `parm` is the one global set; term records hold non-owning pointers into it,
// so it must not change after read().
#pragma once

#include <string>
#include <vector>

namespace protmin {

struct BondParameter {
    std::string type1, type2;
    double kb = 0.0;   // kcal/mol/A^2, energy kb (r - r0)^2
    double r0 = 0.0;   // A
};

struct AngleParameter {
    std::string type1, type2, type3;  // type2 central
    double kTheta = 0.0;  // kcal/mol/rad^2
    double theta0 = 0.0;  // degrees
};

struct TorsionParameter {
    int divisor = 1;
    double barrier = 0.0;  // kcal/mol
    double phase = 0.0;    // degrees
    int periodicity = 0;   // sign as written; energy uses |periodicity|
};

struct TorsionParameters {
    std::vector<TorsionParameter> terms;
    unsigned count = 0;
    std::string type1, type2, type3, type4;
};

struct ITorsionParameter {
    std::string type1, type2, type3, type4;  // type3 central, "X" = any
    double barrier = 0.0;
    double phase = 0.0;
    int periodicity = 0;
};

struct NBParameter {
    std::string type;
    double rStar = 0.0;      // A
    double wellDepth = 0.0;  // kcal/mol
};

class Parameter {
public:
    std::vector<NBParameter> nbParams;
    std::vector<BondParameter> bondParams;
    std::vector<AngleParameter> angleParams;
    std::vector<TorsionParameters> torsionParams;
    std::vector<ITorsionParameter> improperParams;

    // False when the file cannot be opened or is not a regular file (nothing is
    // read then). A number that is not finite ("nan", "inf", 1e999) counts as
    // unreadable. Throws Error: DataMissing for a read error or a line longer than
    // 1 MiB, NoMemory when memory runs out while reading.
    bool read(const char* fileName);
    // After read: the first line (1-based) holding an entry whose numbers do not
    // all read, 0 when none. The file is damaged then.
    unsigned damagedLine = 0;
    // After read: empty when the file was read to its END line; otherwise the
    // keyword line the file ended without reaching ("BOND" ... "END"). What was
    // read before that point is kept.
    std::string truncatedBefore;

    bool getBondParameter(const std::string& t1, const std::string& t2, const BondParameter*& out) const;
    bool getAngleParameter(const std::string& t1, const std::string& t2, const std::string& t3,
                           const AngleParameter*& out) const;
    bool getTorsionParameter(const std::string& t1, const std::string& t2, const std::string& t3,
                             const std::string& t4, const TorsionParameters*& out) const;
    bool getImproperTorsionParameter(const std::string& t1, const std::string& t2,
                                     const std::string& t3, const std::string& t4,
                                     const ITorsionParameter*& out) const;
    bool getNonBondParameter(const std::string& t, const NBParameter*& out) const;
};

extern Parameter parm;

}  // namespace protmin
