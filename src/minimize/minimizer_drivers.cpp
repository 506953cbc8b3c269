// The five-argument form's drivers: steepest descent and conjugate gradient over
// the minimiser's evaluation (evalEnergy, evalEnergy_for_step, diffEnergy) and its
// line searches, with a fixed number of iterations and no convergence test.
#include <algorithm>
#include <cmath>

#include "protmin/minimize/amberFF_minimizer.h"

namespace protmin {

double amberFF_minimizer::minEnergySD(int n) {
    const std::size_t size = 3 * static_cast<std::size_t>(numAtoms);
    double e0 = evalEnergy();
    int count = 0;
    do {
        diffEnergy();
        double step = 0.0, f = 0.0;
        lnsearch(e0, step, f);
        for (std::size_t k = 0; k < size; ++k) position[k] += step * direction[k];
        e0 = f;
    } while (++count < n);
    return e0;
}

double amberFF_minimizer::minEnergyCG(int n) {
    const std::size_t size = 3 * static_cast<std::size_t>(numAtoms);
    double e0 = evalEnergy();
    std::fill(accDirection, accDirection + size, 0.0);
    std::fill(oldDirection, oldDirection + size, 0.0);
    diffEnergy();
    double beta = 0.0;
    int count = 0;
    do {
        for (std::size_t k = 0; k < size; ++k) accDirection[k] = beta * accDirection[k] + direction[k];
        // Only the pointers rotate; the buffers stay owned by `buffers`.
        double* spare = oldDirection;
        oldDirection = direction;
        direction = accDirection;

        const double fb = evalEnergy_for_step(1e-05);
        const double fc = evalEnergy_for_step(2e-05);
        const double d1 = fb - fc;
        const double d2 = fb - e0;
        const double denom = 1e-05 * d1 + 1e-05 * d2;
        const double x0 = denom != 0.0
                              ? 1e-05 - 0.5 * (1.0000000000000002e-10 * d1 - 1.0000000000000002e-10 * d2) / denom
                              : 0.0;
        double x = 0.0, fx = 0.0;
        if (denom != 0.0 && std::isfinite(x0)) {
            x = x0;
            fx = evalEnergy_for_step(x);
            if (fx > e0) lnsearch(e0, x, fx);
        } else {
            lnsearch(e0, x, fx);  // no parabola: straight to the backtracking search
        }
        for (std::size_t k = 0; k < size; ++k) position[k] += x * direction[k];

        direction = spare;
        diffEnergy();
        double num = 0.0, den = 0.0;
        for (std::size_t k = 0; k < size; ++k) {
            num += (direction[k] - oldDirection[k]) * direction[k];
            den += oldDirection[k] * oldDirection[k];
        }
        beta = den != 0.0 ? num / den : 0.0;
        e0 = fx;
    } while (++count < n);
    return e0;
}

}  // namespace protmin
