// optimize: generic minimisers of a function of a flat coordinate array, three
// numbers per atom (x0 y0 z0 x1 ...): L-BFGS, steepest descent and Polak-Ribiere
// conjugate gradient. They know nothing of proteins: the caller supplies the energy
// and its gradient. Everything runs on the calling thread, so a result depends on
// the function alone (the function itself may use threads).
//
// An array whose size is not a multiple of three ends with one short atom.
#pragma once

#include <functional>
#include <vector>

namespace protmin {

// A function of 3N coordinates (x0 y0 z0 x1 ...). Returns the energy; when
// gradient is not null, writes dE/dx there (overwrites).
using EnergyFunction = std::function<double(const double* x, double* gradient)>;

enum class StopReason { Steps, Tolerance, NoProgress, NotFinite };
const char* stopReasonName(StopReason);  // "steps", "tolerance", "no progress", "not finite"

struct IterationInfo {
    int iteration = 0;        // 1-based, after the step
    long evaluations = 0;     // energy evaluations so far in this phase
    double energy = 0.0;
    double rmsForce = 0.0;    // sqrt(sum over atoms |F_i|^2 / atoms), kcal/mol/A
    double maxForce = 0.0;    // largest |F_i|
    int maxForceAtom = -1;    // 0-based atom carrying it
    double stepLength = 0.0;  // largest atomic displacement of the step, A
};

struct MinimizeOptions {
    int maxIterations = 1000;
    double rmsForceTolerance = 0.0;  // stop when rmsForce <= this (0: off)
    double maxForceTolerance = 0.0;  // stop when maxForce <= this (0: off)
    double maxDisplacement = 0.3;    // cap on any atom's move in one step, A (<= 0: none)
    int memory = 8;                  // L-BFGS correction pairs
    // Called after every iteration; returning false stops the phase (NoProgress is
    // not used for that: a user stop reports Steps). May be empty.
    std::function<bool(const IterationInfo&)> onIteration;
};

// How a phase ended:
// - Tolerance: either tolerance is met (also at the start: then no iteration is
//   done), or the gradient is exactly zero;
// - Steps: maxIterations done, or onIteration returned false;
// - NoProgress: the line search found no acceptable point along the method's
//   direction nor, after a reset, along steepest descent;
// - NotFinite: the start is not finite, or every trial point of the last line
//   search was (shortening the step down to nothing did not help).
struct MinimizeResult {
    StopReason reason = StopReason::Steps;
    int iterations = 0;
    long evaluations = 0;
    double energy = 0.0;
    double rmsForce = 0.0, maxForce = 0.0;
    int maxForceAtom = -1;
};

// x holds the start and receives the end point (the lowest energy accepted). The
// energy never rises from one accepted point to the next, and x never receives a
// point where the energy or gradient is not finite.
MinimizeResult minimizeLBFGS(const EnergyFunction& f, std::vector<double>& x, const MinimizeOptions& options);
MinimizeResult minimizeSteepestDescent(const EnergyFunction& f, std::vector<double>& x, const MinimizeOptions& options);
MinimizeResult minimizeConjugateGradient(const EnergyFunction& f, std::vector<double>& x, const MinimizeOptions& options);

}  // namespace protmin
