/*
 * Provides a global Parameter object whose lookups find nothing. read reports failure, and every
 * getter sets its output pointer to null and returns false, so each bond, angle, torsion, improper
 * torsion and non-bonded type comes back unparameterised.
 */
#include "Parameter.h"

// The one shared instance; none of the methods here read a member, so its state never changes a
// lookup's result.
Parameter parm;

bool Parameter::read(const char*) { return false; }

bool Parameter::getBondParameter(const std::string&, const std::string&, BondParameter*& out) const {
    out = nullptr;
    return false;
}
bool Parameter::getAngleParameter(const std::string&, const std::string&, const std::string&,
                                  AngleParameter*& out) const {
    out = nullptr;
    return false;
}
bool Parameter::getTorsionParameter(const std::string&, const std::string&, const std::string&,
                                    const std::string&, TorsionParameters*& out) const {
    out = nullptr;
    return false;
}
bool Parameter::getImproperTorsionParameter(const std::string&, const std::string&,
                                            const std::string&, const std::string&,
                                            ITorsionParameter*& out) const {
    out = nullptr;
    return false;
}
bool Parameter::getNonBondParameter(const std::string&, NBParameter*& out) const {
    out = nullptr;
    return false;
}
