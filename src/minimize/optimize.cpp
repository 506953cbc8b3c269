#include "protmin/minimize/optimize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

namespace protmin {

const char* stopReasonName(StopReason reason) {
    switch (reason) {
    case StopReason::Steps: return "steps";
    case StopReason::Tolerance: return "tolerance";
    case StopReason::NoProgress: return "no progress";
    case StopReason::NotFinite: return "not finite";
    }
    return "unknown";
}

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kSufficientDecrease = 1e-4;  // c1 of the Wolfe conditions
constexpr double kCurvatureQuasiNewton = 0.9;
// Conjugate directions stay descent directions only after a nearly exact line
// search, so conjugate gradient asks for a much smaller slope than L-BFGS.
constexpr double kCurvatureConjugate = 0.1;
// Evaluations one line search may spend. Halving a step 30 times leaves a billionth
// of it: past that the direction is useless, whatever the function.
constexpr int kSearchEvaluations = 30;
// A correction pair whose s and y are this close to orthogonal carries no
// curvature worth trusting: scaled by it the inverse Hessian would blow up.
constexpr double kPairCosine = 1e-8;

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

std::size_t atomCount(std::size_t coordinates) { return (coordinates + 2) / 3; }

// Squared length of atom a's components of v (a short last atom has fewer).
double atomNorm2(const std::vector<double>& v, std::size_t a) {
    const std::size_t end = std::min(3 * a + 3, v.size());
    double sum = 0.0;
    for (std::size_t i = 3 * a; i < end; ++i) sum += v[i] * v[i];
    return sum;
}

double largestAtomNorm(const std::vector<double>& v) {
    double largest = 0.0;
    for (std::size_t a = 0; a < atomCount(v.size()); ++a) largest = std::max(largest, atomNorm2(v, a));
    return std::sqrt(largest);
}

struct Point {
    explicit Point(std::size_t n = 0) : x(n), g(n) {}
    std::vector<double> x, g;
    double energy = 0.0;
};

struct Forces {
    double rms = 0.0, max = 0.0;
    int maxAtom = -1;
};

Forces forcesOf(const std::vector<double>& gradient) {
    Forces forces;
    const std::size_t atoms = atomCount(gradient.size());
    double sum = 0.0, largest = -1.0;
    for (std::size_t a = 0; a < atoms; ++a) {
        const double norm2 = atomNorm2(gradient, a);
        sum += norm2;
        if (norm2 > largest) {
            largest = norm2;
            forces.maxAtom = static_cast<int>(a);
        }
    }
    if (atoms > 0) {
        forces.rms = std::sqrt(sum / static_cast<double>(atoms));
        forces.max = std::sqrt(largest);
    }
    return forces;
}

// The function behind a counter; a point counts as finite when its energy and
// every gradient component are.
struct Evaluator {
    const EnergyFunction& f;
    long count = 0;

    bool operator()(Point& p) {
        ++count;
        p.energy = f(p.x.data(), p.g.data());
        if (!std::isfinite(p.energy)) return false;
        return std::all_of(p.g.begin(), p.g.end(), [](double v) { return std::isfinite(v); });
    }
};

// State of one phase: the accepted point, the counters, the stop tests.
class Phase {
public:
    Phase(const EnergyFunction& f, std::vector<double>& x, const MinimizeOptions& options)
        : evaluate{f}, current(x.size()), options_(options), x_(x) {
        current.x = x;
        cap = options.maxDisplacement > 0.0 ? options.maxDisplacement : kInfinity;
    }

    // Evaluates the start; a reason when no iteration is to be done.
    std::optional<StopReason> start() {
        if (!evaluate(current)) return StopReason::NotFinite;
        forces_ = forcesOf(current.g);
        if (converged()) return StopReason::Tolerance;
        if (options_.maxIterations <= 0) return StopReason::Steps;
        return std::nullopt;
    }

    // Makes `next` the current point (the old one is left in `next`) and reports
    // the iteration; a reason when the phase ends here.
    std::optional<StopReason> accept(Point& next) {
        double step = 0.0;
        for (std::size_t a = 0; a < atomCount(next.x.size()); ++a) {
            double d2 = 0.0;
            for (std::size_t i = 3 * a; i < std::min(3 * a + 3, next.x.size()); ++i) {
                const double d = next.x[i] - current.x[i];
                d2 += d * d;
            }
            step = std::max(step, d2);
        }
        std::swap(current, next);
        ++iterations_;
        forces_ = forcesOf(current.g);
        bool goOn = true;
        if (options_.onIteration) {
            IterationInfo info;
            info.iteration = iterations_;
            info.evaluations = evaluate.count;
            info.energy = current.energy;
            info.rmsForce = forces_.rms;
            info.maxForce = forces_.max;
            info.maxForceAtom = forces_.maxAtom;
            info.stepLength = std::sqrt(step);
            goOn = options_.onIteration(info);
        }
        if (converged()) return StopReason::Tolerance;
        if (!goOn || iterations_ >= options_.maxIterations) return StopReason::Steps;
        return std::nullopt;
    }

    MinimizeResult finish(StopReason reason) {
        x_ = current.x;
        MinimizeResult result;
        result.reason = reason;
        result.iterations = iterations_;
        result.evaluations = evaluate.count;
        result.energy = current.energy;
        result.rmsForce = forces_.rms;
        result.maxForce = forces_.max;
        result.maxForceAtom = forces_.maxAtom;
        return result;
    }

    Evaluator evaluate;
    Point current;
    double cap = kInfinity;  // largest atomic move of one step

private:
    bool converged() const {
        // An exactly zero gradient leaves no direction to search.
        if (forces_.max == 0.0) return true;
        return (options_.rmsForceTolerance > 0.0 && forces_.rms <= options_.rmsForceTolerance) ||
               (options_.maxForceTolerance > 0.0 && forces_.max <= options_.maxForceTolerance);
    }

    const MinimizeOptions& options_;
    std::vector<double>& x_;
    Forces forces_;
    int iterations_ = 0;
};

enum class Search { Wolfe, Decrease, Failed, NotFinite };

// phi(alpha) = f(start + alpha d) as seen by the line search.
struct Sample {
    double alpha = 0.0, energy = 0.0, slope = 0.0;
    bool finite = true;
};

// Minimiser along alpha of the cubic matching value and slope at a and b; NaN when
// the cubic has no minimum.
double cubicMinimum(const Sample& a, const Sample& b) {
    const double d1 = a.slope + b.slope - 3.0 * (a.energy - b.energy) / (a.alpha - b.alpha);
    const double radicand = d1 * d1 - a.slope * b.slope;
    if (!(radicand >= 0.0)) return std::nan("");
    const double d2 = std::copysign(std::sqrt(radicand), b.alpha - a.alpha);
    const double denominator = b.slope - a.slope + 2.0 * d2;
    if (denominator == 0.0) return std::nan("");
    return b.alpha - (b.alpha - a.alpha) * (b.slope + d2 - d1) / denominator;
}

// Minimiser of the parabola matching value and slope at a and the value at b; NaN
// when it opens downwards.
double quadraticMinimum(const Sample& a, const Sample& b) {
    const double h = b.alpha - a.alpha;
    const double curvature = b.energy - a.energy - a.slope * h;
    if (!(curvature > 0.0)) return std::nan("");
    return a.alpha - a.slope * h * h / (2.0 * curvature);
}

// Line search for the strong Wolfe conditions along d from `start` (slope0 < 0):
// bracketing, then zoom by safeguarded interpolation. A trial point whose energy
// or gradient is not finite is taken as too far. The point reached is left in
// `accepted`: a strong Wolfe point (or a step at alphaMax that decreases enough:
// the cap forbids going further), or else (Decrease) the lowest point found that
// meets the sufficient decrease condition and lies strictly below the start.
class WolfeSearch {
public:
    WolfeSearch(Evaluator& evaluate, const Point& start, const std::vector<double>& d, double slope0,
                Point& accepted, Point& trial)
        : evaluate_(evaluate), start_(start), d_(d), slope0_(slope0), accepted_(accepted), trial_(trial) {
        double scale = 1.0;
        for (double v : start.x) scale = std::max(scale, std::abs(v));
        // Below this width the trial points differ from each other by rounding alone.
        minWidth_ = 8.0 * std::numeric_limits<double>::epsilon() * scale / largestAtomNorm(d);
    }

    Search run(double curvature, double alpha1, double alphaMax) {
        curvature_ = curvature;
        Sample previous{0.0, start_.energy, slope0_, true};
        double alpha = std::min(alpha1, alphaMax);
        Sample lo, hi;
        while (true) {
            if (evaluations_ >= kSearchEvaluations) return give_up();
            const Sample s = sample(alpha);
            if (!s.finite || !sufficientDecrease(s) || (previous.alpha > 0.0 && s.energy >= previous.energy)) {
                lo = previous;
                hi = s;
                break;
            }
            keep(s);
            if (std::abs(s.slope) <= -curvature_ * slope0_) return Search::Wolfe;
            if (s.slope >= 0.0) {
                lo = s;
                hi = previous;
                break;
            }
            if (alpha >= alphaMax) return Search::Wolfe;
            // Still falling: extrapolate, at least a little and at most fourfold.
            const double step = alpha - previous.alpha;
            const double low = alpha + 1.1 * step, high = alpha + 4.0 * step;
            double next = cubicMinimum(previous, s);
            if (!(next >= low && next <= high)) next = high;
            previous = s;
            alpha = std::min(next, alphaMax);
        }
        return zoom(lo, hi);
    }

    double acceptedStep() const { return acceptedAlpha_; }

private:
    // lo: the lowest point so far meeting sufficient decrease (or the start); hi: a
    // point such that [lo, hi] holds a strong Wolfe point.
    Search zoom(Sample lo, Sample hi) {
        double widthBefore[2] = {kInfinity, kInfinity};
        while (true) {
            const double width = std::abs(hi.alpha - lo.alpha);
            if (evaluations_ >= kSearchEvaluations || width <= minWidth_) return give_up();
            double alpha;
            if (!hi.finite) {
                // Nothing to interpolate: shrink towards lo.
                alpha = lo.alpha + 0.5 * (hi.alpha - lo.alpha);
            } else if (width > 0.66 * widthBefore[1]) {
                // The interval has shrunk too slowly over the last two trials: bisect.
                alpha = lo.alpha + 0.5 * (hi.alpha - lo.alpha);
            } else {
                alpha = cubicMinimum(lo, hi);
                if (std::isnan(alpha)) alpha = quadraticMinimum(lo, hi);
                if (std::isnan(alpha)) alpha = lo.alpha + 0.5 * (hi.alpha - lo.alpha);
                // Keep off both ends, where a trial would teach little.
                const double a = lo.alpha + 0.1 * (hi.alpha - lo.alpha);
                const double b = lo.alpha + 0.9 * (hi.alpha - lo.alpha);
                alpha = std::clamp(alpha, std::min(a, b), std::max(a, b));
            }
            widthBefore[1] = widthBefore[0];
            widthBefore[0] = width;
            const Sample s = sample(alpha);
            if (!s.finite || !sufficientDecrease(s) || s.energy >= lo.energy) {
                hi = s;
                continue;
            }
            keep(s);
            if (std::abs(s.slope) <= -curvature_ * slope0_) return Search::Wolfe;
            if (s.slope * (hi.alpha - lo.alpha) >= 0.0) hi = lo;
            lo = s;
        }
    }

    Search give_up() const {
        if (acceptedAlpha_ > 0.0 && accepted_.energy < start_.energy) return Search::Decrease;
        return anyFinite_ ? Search::Failed : Search::NotFinite;
    }

    bool sufficientDecrease(const Sample& s) const {
        return s.energy <= start_.energy + kSufficientDecrease * s.alpha * slope0_;
    }

    Sample sample(double alpha) {
        for (std::size_t i = 0; i < d_.size(); ++i) trial_.x[i] = start_.x[i] + alpha * d_[i];
        ++evaluations_;
        Sample s;
        s.alpha = alpha;
        s.finite = evaluate_(trial_);
        if (s.finite) {
            anyFinite_ = true;
            s.energy = trial_.energy;
            s.slope = dot(trial_.g, d_);
        }
        return s;
    }

    // The last sampled point becomes the accepted one.
    void keep(const Sample& s) {
        std::swap(accepted_, trial_);
        acceptedAlpha_ = s.alpha;
    }

    Evaluator& evaluate_;
    const Point& start_;
    const std::vector<double>& d_;
    double slope0_;
    Point& accepted_;
    Point& trial_;
    double curvature_ = kCurvatureQuasiNewton;
    double minWidth_ = 0.0;
    double acceptedAlpha_ = 0.0;
    int evaluations_ = 0;
    bool anyFinite_ = false;
};

StopReason failureReason(Search outcome) {
    return outcome == Search::NotFinite ? StopReason::NotFinite : StopReason::NoProgress;
}

void steepestDirection(const std::vector<double>& g, std::vector<double>& d) {
    for (std::size_t i = 0; i < g.size(); ++i) d[i] = -g[i];
}

}  // namespace

MinimizeResult minimizeLBFGS(const EnergyFunction& f, std::vector<double>& x, const MinimizeOptions& options) {
    Phase phase(f, x, options);
    if (const auto stop = phase.start()) return phase.finish(*stop);
    const std::size_t n = x.size();
    const int m = std::max(1, options.memory);
    std::vector<std::vector<double>> s(m, std::vector<double>(n)), y(m, std::vector<double>(n));
    std::vector<double> rho(m), coefficient(m), d(n), sNew(n), yNew(n);
    int stored = 0, newest = -1;
    Point next(n), trial(n);
    bool afterFailure = false;  // the last search found no Wolfe point; memory reset
    while (true) {
        const Point& current = phase.current;
        // Two-loop recursion: d = -H g, H the inverse Hessian built from the pairs.
        steepestDirection(current.g, d);
        if (stored > 0) {
            for (int k = 0, i = newest; k < stored; ++k, i = (i + m - 1) % m) {
                coefficient[i] = rho[i] * dot(s[i], d);
                for (std::size_t j = 0; j < n; ++j) d[j] -= coefficient[i] * y[i][j];
            }
            const double gamma = dot(s[newest], y[newest]) / dot(y[newest], y[newest]);
            for (double& v : d) v *= gamma;
            for (int k = 0, i = (newest + m - stored + 1) % m; k < stored; ++k, i = (i + 1) % m) {
                const double beta = rho[i] * dot(y[i], d);
                for (std::size_t j = 0; j < n; ++j) d[j] += (coefficient[i] - beta) * s[i][j];
            }
        }
        double slope0 = dot(current.g, d);
        if (!(slope0 < 0.0)) {
            // Rounding can spoil H's positive definiteness; fall back to the gradient.
            stored = 0;
            steepestDirection(current.g, d);
            slope0 = dot(current.g, d);
        }
        const double alphaMax = phase.cap / largestAtomNorm(d);
        WolfeSearch search(phase.evaluate, current, d, slope0, next, trial);
        const Search outcome = search.run(kCurvatureQuasiNewton, 1.0, alphaMax);
        if (outcome == Search::Failed || outcome == Search::NotFinite) {
            // Nothing accepted. Retrying helps only if the direction was not already
            // steepest descent.
            if (stored == 0 || afterFailure) return phase.finish(failureReason(outcome));
            stored = 0;
            afterFailure = true;
            continue;
        }
        if (outcome == Search::Wolfe) {
            for (std::size_t j = 0; j < n; ++j) {
                sNew[j] = next.x[j] - current.x[j];
                yNew[j] = next.g[j] - current.g[j];
            }
            const double sy = dot(sNew, yNew);
            if (sy > kPairCosine * std::sqrt(dot(sNew, sNew) * dot(yNew, yNew))) {
                newest = (newest + 1) % m;
                std::swap(s[newest], sNew);
                std::swap(y[newest], yNew);
                rho[newest] = 1.0 / sy;
                stored = std::min(stored + 1, m);
            }
        } else {
            stored = 0;
        }
        const bool failedTwice = outcome == Search::Decrease && afterFailure;
        afterFailure = outcome == Search::Decrease;
        if (const auto stop = phase.accept(next)) return phase.finish(*stop);
        if (failedTwice) return phase.finish(StopReason::NoProgress);
    }
}

MinimizeResult minimizeConjugateGradient(const EnergyFunction& f, std::vector<double>& x,
                                         const MinimizeOptions& options) {
    Phase phase(f, x, options);
    if (const auto stop = phase.start()) return phase.finish(*stop);
    const std::size_t n = x.size();
    std::vector<double> d(n);
    steepestDirection(phase.current.g, d);
    bool restarted = true;      // d is the steepest-descent direction
    bool afterFailure = false;  // the last search found no Wolfe point
    std::size_t sinceRestart = 0;
    double previousStep = 0.0, previousSlope = 0.0;
    Point next(n), trial(n);
    while (true) {
        const Point& current = phase.current;
        double slope0 = dot(current.g, d);
        if (!(slope0 < 0.0)) {
            steepestDirection(current.g, d);
            slope0 = dot(current.g, d);
            restarted = true;
        }
        const double alphaMax = phase.cap / largestAtomNorm(d);
        // Expect the same first-order change as the last step: the length of d says
        // little about the step along it.
        const double alpha1 = previousSlope < 0.0 ? previousStep * previousSlope / slope0 : 1.0;
        WolfeSearch search(phase.evaluate, current, d, slope0, next, trial);
        const Search outcome = search.run(kCurvatureConjugate, alpha1, alphaMax);
        if (outcome == Search::Failed || outcome == Search::NotFinite) {
            if (restarted || afterFailure) return phase.finish(failureReason(outcome));
            steepestDirection(current.g, d);
            restarted = true;
            afterFailure = true;
            continue;
        }
        previousStep = search.acceptedStep();
        previousSlope = slope0;
        // Polak-Ribiere+: beta clipped at zero restarts by itself when the gradient
        // turns sharply; a restart every n steps drops directions gone stale.
        const double gg = dot(current.g, current.g);
        const double beta = std::max(0.0, (dot(next.g, next.g) - dot(next.g, current.g)) / gg);
        const bool restart = outcome == Search::Decrease || ++sinceRestart >= n || beta == 0.0;
        for (std::size_t j = 0; j < n; ++j) d[j] = -next.g[j] + (restart ? 0.0 : beta * d[j]);
        if (restart) sinceRestart = 0;
        restarted = restart;
        const bool failedTwice = outcome == Search::Decrease && afterFailure;
        afterFailure = outcome == Search::Decrease;
        if (const auto stop = phase.accept(next)) return phase.finish(*stop);
        if (failedTwice) return phase.finish(StopReason::NoProgress);
    }
}

MinimizeResult minimizeSteepestDescent(const EnergyFunction& f, std::vector<double>& x,
                                       const MinimizeOptions& options) {
    Phase phase(f, x, options);
    if (const auto stop = phase.start()) return phase.finish(*stop);
    const std::size_t n = x.size();
    // Largest atomic move of the next first trial: grows by a fifth after a step
    // taken at once, becomes the step taken after backtracking.
    double move = std::isfinite(phase.cap) ? phase.cap : 1.0;
    Point next(n);
    while (true) {
        const Point& current = phase.current;
        const double gradientMax = largestAtomNorm(current.g);
        const double slope0 = -dot(current.g, current.g);
        double alpha = move / gradientMax;
        bool taken = false, anyFinite = false;
        int trials = 0;
        while (trials < kSearchEvaluations) {
            ++trials;
            for (std::size_t j = 0; j < n; ++j) next.x[j] = current.x[j] - alpha * current.g[j];
            const bool finite = phase.evaluate(next);
            anyFinite = anyFinite || finite;
            if (finite && next.energy < current.energy &&
                next.energy <= current.energy + kSufficientDecrease * alpha * slope0) {
                taken = true;
                break;
            }
            double shorter = 0.5 * alpha;
            if (finite) {
                // Minimum of the parabola through the energy, its slope and this trial,
                // kept between a tenth and a half of the step.
                const double curvature = next.energy - current.energy - slope0 * alpha;
                if (curvature > 0.0) shorter = -slope0 * alpha * alpha / (2.0 * curvature);
                shorter = std::clamp(shorter, 0.1 * alpha, 0.5 * alpha);
            }
            alpha = shorter;
        }
        if (!taken) return phase.finish(anyFinite ? StopReason::NoProgress : StopReason::NotFinite);
        move = trials == 1 ? std::min(phase.cap, 1.2 * move) : alpha * gradientMax;
        if (const auto stop = phase.accept(next)) return phase.finish(*stop);
    }
}

}  // namespace protmin
