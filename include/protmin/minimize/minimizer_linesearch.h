// The line searches of the five-argument form's drivers, along a direction d from
// a position p: f(lambda) is the energy at p + lambda d. They see the energy only
// through f.
#pragma once

#include <cstddef>
#include <functional>

namespace protmin {

using LineFunction = std::function<double(double lambda)>;

// Backtracking search from lambda = 1 on f; p and d (size doubles) set the
// smallest step. Always returns true. A zero direction gives step 0 and fnew =
// fold without any evaluation. A trial with a non-finite energy or interpolant is
// cut to a tenth, so the search always ends (at the latest below 1e-7 / the scale
// test).
bool backtrackingSearch(const LineFunction& f, const double* p, const double* d, std::size_t size, double fold,
                        double& step, double& fnew);
// Brackets a minimum of f. A degenerate parabola gets a tiny signed denominator;
// after 50 further evaluations without a bracket (a flat or ever-falling energy)
// it returns the last three points as they stand.
void bracketMinimum(const LineFunction& f, double* ax, double* bx, double* cx, double* fa, double* fb, double* fc);
// Golden-section search in a bracket, stopping at a relative width of 1 or after
// 200 narrowings (a bracket around lambda = 0 would never meet the relative test).
double goldenSection(const LineFunction& f, double ax, double bx, double cx, double* xmin);

}  // namespace protmin
