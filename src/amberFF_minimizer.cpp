#include "amberFF_minimizer.h"

amberFF_minimizer::amberFF_minimizer(pdb&, BondList&, AngleList&, DihedralList&, IDihedralList&,
                                     NonBondList&, double) {}
amberFF_minimizer::~amberFF_minimizer() = default;
void amberFF_minimizer::addAtom(const atomT&, double, double, double) {}
void amberFF_minimizer::addBond(const bondT&) {}
void amberFF_minimizer::addAngle(const angleT&) {}
void amberFF_minimizer::addDihedral(const dihedralT&) {}
void amberFF_minimizer::addVanDerInteraction(int, int, double, bool) {}
void amberFF_minimizer::addVanDerInteraction(const VanDerT&) {}
void amberFF_minimizer::updatePdbCoordinates(pdb&) const {}
bool amberFF_minimizer::constrain(int, int) const { return false; }
double amberFF_minimizer::evalEnergy() const { return 0.0; }
double amberFF_minimizer::evalEnergy_for_step(double) const { return 0.0; }
void amberFF_minimizer::diffEnergy() {}
bool amberFF_minimizer::lnsearch(double, double& step, double& fnew) const {
    step = 0.0;
    fnew = 0.0;
    return true;
}
void amberFF_minimizer::initial_bracket(double*, double*, double*, double*, double*, double*) const {}
double amberFF_minimizer::line_search(double, double, double, double* xmin) const {
    *xmin = 0.0;
    return 0.0;
}
double amberFF_minimizer::minEnergySD(int) { return 0.0; }
double amberFF_minimizer::minEnergyCG(int) { return 0.0; }
