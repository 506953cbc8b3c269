/*
 * Sums the harmonic restraint energy over the restrained atoms and, when g is given, adds the
 * gradient 2k(x - x0). part() wraps the same evaluation for both slots of an EnergyPart.
 */
#include "forcefield/restraints.h"

namespace protmin {

double PositionRestraints::evaluate(const double* x, double* g) const {
    double energy = 0.0;
    for (std::size_t n = 0; n < atoms.size(); ++n) {
        const double* p = x + 3 * static_cast<std::size_t>(atoms[n]);
        const double* r = reference.data() + 3 * n;
        const double dx = p[0] - r[0], dy = p[1] - r[1], dz = p[2] - r[2];
        energy += k * (dx * dx + dy * dy + dz * dz);
        if (g == nullptr) continue;
        double* q = g + 3 * static_cast<std::size_t>(atoms[n]);
        // The gradient is added, not assigned, so g accumulates with other terms. With k = 1 and
        // dx = 0.5, energy gains 0.25 and g gains 1.0.
        q[0] += 2.0 * k * dx, q[1] += 2.0 * k * dy, q[2] += 2.0 * k * dz;
    }
    return energy;
}

EnergyPart PositionRestraints::part() const {
    const auto f = [this](const double* x, double* g) { return evaluate(x, g); };
    return {"restraints", f, f};
}

}  // namespace protmin
