/*
 * Three independent one-dimensional searches over a LineFunction of the step: a backtracking
 * search for an acceptable decrease, a bracketing of a minimum by parabolic and golden-ratio
 * extrapolation, and a golden-section refinement inside a bracket. They keep no state of their
 * own, and every result goes back through the reference or pointer arguments. A triple from
 * bracketMinimum that ends with fb below fa and fc is the form goldenSection takes as ax, bx, cx.
 */
#include "protmin/minimize/minimizer_linesearch.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace protmin {

bool backtrackingSearch(const LineFunction& f, const double* position, const double* direction, std::size_t size,
                        double fold, double& step, double& fnew) {
    // test is the largest ratio of a direction component to its position, with positions under 1
    // counted as 1; with direction 2 at position 0.5, test is 2 and lambdaMin is 5e-08.
    double test = 0.0;
    for (std::size_t k = 0; k < size; ++k)
        test = std::max(test, std::fabs(direction[k]) / std::max(std::fabs(position[k]), 1.0));
    // A zero direction counts as success, with step 0 and the old value.
    if (test == 0.0) {
        step = 0.0;
        fnew = fold;
        return true;
    }
    const double lambdaMin = 1e-07 / test;
    double lambda = 1.0;
    double lambda2 = 0.0, f2 = 0.0;
    bool backtracked = false;
    for (;;) {
        const double fl = f(lambda);
        // Returns true on every path: once lambda is below lambdaMin the step is taken even when
        // its value exceeds fold.
        if (lambda < lambdaMin || fl <= fold + 0.0001 * lambda) {
            step = lambda;
            fnew = fl;
            return true;
        }
        double t;
        // On the first backtrack with fold 10 and fl 12, t is -0.5, so the floor below sets lambda
        // to 0.1.
        if (!backtracked) {
            // The slope at 0 is taken as +1 per unit lambda, not the directional derivative.
            t = -0.5 / ((fl - fold) - 1.0);
            backtracked = true;
        } else if (lambda == lambda2) {
            t = 0.5 * lambda;  // the cubic needs two distinct trials
        } else {
            const double rhs1 = (fl - fold) - lambda;
            const double rhs2 = (f2 - fold) - lambda2;
            const double q1 = rhs1 / (lambda * lambda);
            const double q2 = rhs2 / (lambda2 * lambda2);
            const double a = (q1 - q2) / (lambda - lambda2);
            const double b = (-lambda2 * q1 + lambda * q2) / (lambda - lambda2);
            if (a == 0.0) {
                t = -0.5 / b;
            } else {
                const double disc = b * b - 3.0 * a;
                t = ((disc < 0.0 ? 0.0 : std::sqrt(disc)) - b) * 0.3333333333333333 / a;
            }
            // Capped here and floored below, a cubic step lands between a tenth and a half of the
            // last lambda.
            if (t > 0.5 * lambda) t = 0.5 * lambda;
        }
        lambda2 = lambda;
        f2 = fl;
        // A non-finite trial (an infinite or undefined energy) takes the floor too,
        // so lambda keeps shrinking towards lambdaMin.
        lambda = (std::isfinite(t) && t > 0.1 * lambda) ? t : 0.1 * lambda;
    }
}

// The caller supplies fa and fb for ax and bx; only cx is evaluated here.
void bracketMinimum(const LineFunction& f, double* ax, double* bx, double* cx, double* fa, double* fb, double* fc) {
    constexpr double GOLD = 1.618034, GLIMIT = 100.0, TINY = 1e-20;
    constexpr int kMaxEvaluations = 50;
    int evaluations = 0;
    const auto energy = [&f, &evaluations](double u) {
        ++evaluations;
        return f(u);
    };
    // Orders a and b so the function falls from a to b, and the search goes on past b.
    if (*fa < *fb) {
        std::swap(*ax, *bx);
        std::swap(*fa, *fb);
    }
    *cx = *bx + GOLD * (*bx - *ax);
    *fc = f(*cx);
    // Stops once fb is below fc, or after 50 counted evaluations, when the triple need not bracket
    // a minimum.
    while (!(*fb < *fc) && evaluations < kMaxEvaluations) {
        const double r = (*bx - *ax) * (*fb - *fc);
        const double q = (*bx - *cx) * (*fb - *fa);
        // A degenerate parabola (q = r) gets a tiny signed denominator: u lands far
        // out and is cut back to ulim.
        const double denom = std::fabs(q - r) > TINY ? q - r : std::copysign(TINY, q - r);
        // u is the vertex of the parabola through the three points; ulim bounds how far it may
        // reach beyond c.
        double u = *bx - ((*bx - *cx) * q - (*bx - *ax) * r) / (2.0 * denom);
        const double ulim = *bx + GLIMIT * (*cx - *bx);
        double fu;
        if ((*bx - u) * (u - *cx) > 0.0) {
            fu = energy(u);
            // A minimum lies between b and c, so the bracket becomes (b, u, c).
            if (fu < *fc) {
                *ax = *bx;
                *bx = u;
                *fa = *fb;
                *fb = fu;
                return;
            }
            // u rises above fb, so (a, b, u) brackets a minimum.
            if (fu > *fb) {
                *cx = u;
                *fc = fu;
                return;
            }
            // The parabolic point helped neither way, so a golden step past c follows.
            u = *cx + GOLD * (*cx - *bx);
            fu = energy(u);
        } else if ((*cx - u) * (u - ulim) > 0.0) {
            fu = energy(u);
            if (fu < *fc) {
                *bx = *cx;
                *cx = u;
                u = *cx + GOLD * (*cx - *bx);
                *fb = *fc;
                *fc = fu;
                fu = energy(u);
            }
        } else if ((u - ulim) * (ulim - *cx) >= 0.0) {
            u = ulim;
            fu = energy(u);
        } else {
            u = *cx + GOLD * (*cx - *bx);
            fu = energy(u);
        }
        *ax = *bx;
        *bx = *cx;
        *cx = u;
        *fa = *fb;
        *fb = *fc;
        *fc = fu;
    }
}

// Needs bx between ax and cx; returns the lower interior value and stores its abscissa in xmin.
double goldenSection(const LineFunction& f, double ax, double bx, double cx, double* xmin) {
    constexpr double GR = 0.61803399, GC = 0.38196601;
    constexpr int kMaxIterations = 200;
    double x0 = ax, x1, x2, x3 = cx;
    // The new interior point goes into the longer of the two segments.
    if (std::fabs(cx - bx) > std::fabs(bx - ax)) {
        x1 = bx;
        x2 = bx + GC * (cx - bx);
    } else {
        x2 = bx;
        x1 = bx - GC * (bx - ax);
    }
    double f1 = f(x1);
    double f2 = f(x2);
    // Goes on while the outer width exceeds |x1| + |x2|, for at most 200 rounds.
    for (int it = 0; it < kMaxIterations && std::fabs(x3 - x0) > std::fabs(x1) + std::fabs(x2); ++it) {
        // Keeps the lower interior point and drops the outer segment beside the higher one.
        if (f2 < f1) {
            x0 = x1;
            x1 = x2;
            x2 = GR * x2 + GC * x3;
            f1 = f2;
            f2 = f(x2);
        } else {
            x3 = x2;
            x2 = x1;
            x1 = GR * x1 + GC * x0;
            f2 = f1;
            f1 = f(x1);
        }
    }
    if (f1 < f2) {
        *xmin = x1;
        return f1;
    }
    *xmin = x2;
    return f2;
}

}  // namespace protmin
