#include "forcefield/gb_obc.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/parallel.h"
#include "kernels/gbkernel.h"
#include "protmin/core/error.h"
#include "protmin/io/pdb.h"
#include "protmin/topology/terms.h"

namespace protmin {

namespace {

// mbondi2 (Onufriev, Bashford & Case, J Phys Chem B 104 (2000) 3712; AMBER manual table):
// H 1.2 (1.3 on nitrogen), C 1.7, N 1.55, O 1.5, S 1.8. Elements the amino-acid
// library never produces keep the Bondi (1964) values the same set takes: F 1.5,
// P 1.85, Cl 1.7, Br 1.85, I 1.98; anything else 1.5, AMBER's fallback.
double mbondi2Radius(int element, bool hydrogenOnNitrogen) {
    switch (element) {
        case 1: return hydrogenOnNitrogen ? 1.3 : 1.2;
        case 6: return 1.7;
        case 7: return 1.55;
        case 8: return 1.5;
        case 9: return 1.5;
        case 15: return 1.85;
        case 16: return 1.8;
        case 17: return 1.7;
        case 35: return 1.85;
        case 53: return 1.98;
        default: return 1.5;
    }
}

// HCT screening factors (Hawkins, Cramer & Truhlar 1996, as AMBER tabulates
// them for igb=5); other elements 0.8.
double screeningFactor(int element) {
    switch (element) {
        case 1: return 0.85;
        case 6: return 0.72;
        case 7: return 0.79;
        case 8: return 0.85;
        case 16: return 0.96;
        default: return 0.8;
    }
}

// The record's atomic number, or that of its name's first letter when the
// library gave none (amino-acid atom names start with their element).
int elementOf(const pdbRecord& r) {
    if (r.element > 0) return r.element;
    const std::string name = r.getAtomName();
    switch (name.empty() ? ' ' : name[0]) {
        case 'H': return 1;
        case 'C': return 6;
        case 'N': return 7;
        case 'O': return 8;
        case 'S': return 16;
        default: return 0;
    }
}

// The descreening integral of the sphere of radius s at distance r from an atom of
// offset radius rho, over the part of the sphere outside rho: the integral of
// 1/(4 pi t^4) over that volume. Closed form with the lower limit L = max(rho,
// |r - s|) and upper U = r + s; when the atom lies inside the sphere (rho < s - r)
// the shells between rho and s - r lie wholly inside it and add 1/rho - 1/(s - r).
// Written branch-free so that loops over partners can be if-converted.
inline double descreen(double r, double rho, double s) {
    const double U = r + s;
    const double L = std::max(rho, std::fabs(r - s));
    const double iL = 1.0 / L, iU = 1.0 / U;
    const double ir = 1.0 / r;
    const double partial =
        0.5 * (iL - iU) + 0.125 * (s * s * ir - r) * (iL * iL - iU * iU) + 0.25 * ir * std::log(L * iU);
    const double inside = 1.0 / rho - iL;
    return (rho < U ? partial : 0.0) + (rho < s - r ? inside : 0.0);
}

// d descreen / dr. Where a limit follows r the integrand is continuous across it
// (zero at r - s and r + s, where the shell touches the sphere from outside; at
// s - r the inside part meets the partial shells), so the limits' derivatives
// cancel and only the closed form's explicit r remains.
inline double descreenDerivative(double r, double rho, double s) {
    const double U = r + s;
    const double L = std::max(rho, std::fabs(r - s));
    const double iL = 1.0 / L, iU = 1.0 / U;
    const double ir = 1.0 / r;
    const double partial = -0.125 * (1.0 + s * s * ir * ir) * (iL * iL - iU * iU) - 0.25 * ir * ir * std::log(L * iU);
    return rho < U ? partial : 0.0;
}

// Born radius from the descreening sum I and dB/dI (OBC: psi = I rho,
// 1/B = 1/rho - tanh(alpha psi - beta psi^2 + gamma psi^3) / radius).
struct Born {
    double radius = 0.0, slope = 0.0;
};
inline Born bornRadius(const GbParameters& p, double I, double rho, double radius) {
    const double psi = I * rho;
    const double t = std::tanh(psi * (p.alpha + psi * (-p.beta + psi * p.gamma)));
    Born b;
    b.radius = 1.0 / (1.0 / rho - t / radius);
    b.slope = b.radius * b.radius * rho * (1.0 - t * t) * (p.alpha + psi * (-2.0 * p.beta + 3.0 * psi * p.gamma)) / radius;
    return b;
}

double distance(const double* x, int i, int j) {
    const double dx = x[3 * i] - x[3 * j], dy = x[3 * i + 1] - x[3 * j + 1], dz = x[3 * i + 2] - x[3 * j + 2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Rows per chunk: about this many pairs each, and at most kMaxChunks chunks,
// whatever the number of threads.
constexpr double kPairsPerChunk = 65536.0;
constexpr std::size_t kMaxChunks = 32;
constexpr int kReduceBlock = 512;

}  // namespace

GbParameters assignGbParameters(const pdb& structure, const TermLists& lists) {
    const std::size_t n = structure.atoms.size();
    std::vector<int> element(n);
    for (std::size_t k = 0; k < n; ++k) element[k] = elementOf(structure.atoms[k]);
    std::vector<char> onNitrogen(n, 0);
    for (const Bond& b : lists.bonds) {
        if (b.atom1 < 1 || b.atom2 < 1 || b.atom1 > n || b.atom2 > n) continue;
        const std::size_t i = b.atom1 - 1, j = b.atom2 - 1;
        if (element[i] == 1 && element[j] == 7) onNitrogen[i] = 1;
        if (element[j] == 1 && element[i] == 7) onNitrogen[j] = 1;
    }
    GbParameters p;
    p.charge.resize(n);
    p.radius.resize(n);
    p.screen.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        p.charge[k] = structure.atoms[k].charge;
        p.radius[k] = mbondi2Radius(element[k], onNitrogen[k] != 0);
        p.screen[k] = screeningFactor(element[k]);
    }
    return p;
}

GbObc::GbObc(GbParameters parameters) : p(std::move(parameters)) {
    atoms = static_cast<int>(p.charge.size());
    if (p.radius.size() != p.charge.size() || p.screen.size() != p.charge.size())
        throw Error(ErrorKind::BadInput, "generalized Born: charges, radii and screening factors differ in number");
    for (int k = 0; k < atoms; ++k) {
        if (!(p.radius[k] > p.offset) || !std::isfinite(p.radius[k]) || !(p.screen[k] >= 0.0))
            throw Error(ErrorKind::BadInput, "generalized Born: atom " + std::to_string(k + 1) +
                                                 " has radius " + std::to_string(p.radius[k]) +
                                                 " and screening factor " + std::to_string(p.screen[k]));
    }
    pairScale = p.coulomb * (1.0 / p.soluteDielectric - 1.0 / p.solventDielectric);
    rho.resize(atoms);
    invRho.resize(atoms);
    scaled.resize(atoms);
    saFactor.resize(atoms);
    for (int k = 0; k < atoms; ++k) {
        rho[k] = p.radius[k] - p.offset;
        invRho[k] = 1.0 / rho[k];
        scaled[k] = p.screen[k] * rho[k];
        const double r = p.radius[k];
        const double r3 = r * r * r;
        saFactor[k] = 4.0 * PI * p.surfaceTension * (r + p.probeRadius) * (r + p.probeRadius) * r3 * r3;
    }
    kernelStride = (static_cast<std::size_t>(atoms) + 2 * kGbPad - 1) / kGbPad * kGbPad;
    kernelAtoms.assign(5 * kernelStride, 0.0);
    double sMax = 0.0, rhoMax = 0.0;
    for (int k = 0; k < atoms + kGbPad; ++k) {
        const bool real = k < atoms;
        const double r = real ? rho[k] : 1.0, sk = real ? scaled[k] : 0.0;
        kernelAtoms[k] = r;
        kernelAtoms[kernelStride + k] = 1.0 / r;
        kernelAtoms[2 * kernelStride + k] = sk;
        kernelAtoms[3 * kernelStride + k] = sk * sk;
        kernelAtoms[4 * kernelStride + k] = sk * sk * sk;
        sMax = std::max(sMax, sk);
        rhoMax = std::max(rhoMax, r);
    }
    // Beyond this every partner's sphere is at most kGbFarRatio of the distance and
    // lies outside the atom's offset radius (a hair more, for the rounding of r^2).
    const double far = std::max(sMax / kGbFarRatio, rhoMax + sMax) * (1.0 + 1e-12);
    farDistance2 = far * far;
    const double pairs = 0.5 * static_cast<double>(atoms) * atoms;
    const std::size_t maxChunks = std::clamp<std::size_t>(static_cast<std::size_t>(pairs / kPairsPerChunk), 1, kMaxChunks);
    rowBounds = balancedBounds(
        static_cast<std::size_t>(atoms), [&](std::size_t i) { return static_cast<double>(atoms - i); }, maxChunks);
}

std::vector<double> GbObc::bornRadii(const double* x) const {
    std::vector<double> B(atoms);
    for (int i = 0; i < atoms; ++i) {
        double I = 0.0;
        for (int j = 0; j < atoms; ++j) {
            if (j == i) continue;
            const double r = distance(x, i, j);
            if (r > 0.0) I += descreen(r, rho[i], scaled[j]);
        }
        B[i] = bornRadius(p, I, rho[i], p.radius[i]).radius;
    }
    return B;
}

GbEnergy GbObc::referenceEvaluate(const double* x, double* gradient) const {
    const int n = atoms;
    std::vector<double> B(n), slope(n);
    for (int i = 0; i < n; ++i) {
        double I = 0.0;
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            const double r = distance(x, i, j);
            if (r > 0.0) I += descreen(r, rho[i], scaled[j]);
        }
        const Born b = bornRadius(p, I, rho[i], p.radius[i]);
        B[i] = b.radius;
        slope[i] = b.slope;
    }

    // E_gb = -(1/2) pairScale sum_i sum_j q_i q_j / f_ij, f_ii = B_i.
    GbEnergy e;
    std::vector<double> dEdB(n, 0.0);
    if (gradient != nullptr) std::fill(gradient, gradient + 3 * n, 0.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double qq = p.charge[i] * p.charge[j];
            if (j == i) {
                e.gb -= 0.5 * pairScale * qq / B[i];
                dEdB[i] += 0.5 * pairScale * qq / (B[i] * B[i]);
                continue;
            }
            const double r = distance(x, i, j);
            const double bij = B[i] * B[j];
            const double D = r * r / (4.0 * bij);
            const double ex = std::exp(-D);
            const double f = std::sqrt(r * r + bij * ex);
            e.gb -= 0.5 * pairScale * qq / f;
            // d/df of the ordered pair's -(1/2) s qq / f is (1/2) s qq / f^2.
            const double dEdf = 0.5 * pairScale * qq / (f * f);
            // f depends on both radii: df/dB_i = B_j e (1 + D) / (2 f), likewise B_j.
            dEdB[i] += dEdf * B[j] * ex * (1.0 + D) / (2.0 * f);
            dEdB[j] += dEdf * B[i] * ex * (1.0 + D) / (2.0 * f);
            if (gradient != nullptr && r > 0.0) {
                // df/dr = r (1 - e/4) / f; both ordered pairs act on i and j.
                const double dEdr = dEdf * r * (1.0 - 0.25 * ex) / f;
                for (int c = 0; c < 3; ++c) {
                    const double u = (x[3 * i + c] - x[3 * j + c]) / r;
                    gradient[3 * i + c] += dEdr * u;
                    gradient[3 * j + c] -= dEdr * u;
                }
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        const double ratio = 1.0 / B[i];
        const double r3 = ratio * ratio * ratio;
        const double sa = saFactor[i] * r3 * r3;
        e.sa += sa;
        dEdB[i] -= 6.0 * sa / B[i];
    }
    if (gradient == nullptr) return e;

    // Through the Born radii: B_i depends on r_ij through descreen(r_ij, rho_i, s_j).
    for (int i = 0; i < n; ++i) {
        const double chain = dEdB[i] * slope[i];
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            const double r = distance(x, i, j);
            if (r == 0.0) continue;
            const double dEdr = chain * descreenDerivative(r, rho[i], scaled[j]);
            for (int c = 0; c < 3; ++c) {
                const double u = (x[3 * i + c] - x[3 * j + c]) / r;
                gradient[3 * i + c] += dEdr * u;
                gradient[3 * j + c] -= dEdr * u;
            }
        }
    }
    return e;
}

namespace {

// Per-call working arrays of the fast evaluation. Chunk c owns rows [lo, hi) and
// writes partner sums for atoms lo .. padded - 1 (the kernels' inert atoms
// included) into its own blocks (width arrays of padded - lo each); sums over
// chunks are taken in chunk order.
struct Scratch {
    int n = 0;
    std::size_t padded = 0;
    std::vector<double> x, y, z;
    std::vector<std::size_t> low;
    std::vector<std::size_t> start;  // chunk c's blocks at start[c] * width
    std::vector<double> buffer;
    std::vector<double> chunkEnergy;

    std::size_t span(std::size_t c) const { return padded - low[c]; }
    // Indexed by atom: entry k is atom k's.
    double* block(std::size_t c, int width, int which) {
        return buffer.data() + start[c] * width + which * span(c) - low[c];
    }
};

// sum over chunks (in chunk order) of their block `which` for the real atoms, into
// out[k] (stride `stride`, added), zeroing the blocks.
void reduceChunks(Scratch& s, int width, int which, double* out, int stride) {
    const std::size_t chunks = s.low.size();
    const std::size_t blocks = (static_cast<std::size_t>(s.n) + kReduceBlock - 1) / kReduceBlock;
    parallelFor(blocks, [&](std::size_t b) {
        const std::size_t from = b * kReduceBlock;
        const std::size_t to = std::min<std::size_t>(s.n, from + kReduceBlock);
        for (std::size_t c = 0; c < chunks; ++c) {
            double* v = s.block(c, width, which);
            for (std::size_t k = std::max(from, s.low[c]); k < to; ++k) {
                out[k * stride] += v[k];
                v[k] = 0.0;
            }
        }
    });
}

}  // namespace

GbEnergy GbObc::evaluate(const double* xyz, double* gradient) const {
    const int n = atoms;
    GbEnergy e;
    if (n == 0) return e;
    const GbKernel& kernel = activeGbKernel();
    const std::size_t chunks = rowBounds.size() - 1;
    const std::size_t padded = kernelStride;
    Scratch s;
    s.n = n;
    s.padded = padded;
    s.x.assign(padded, kGbFarAway);
    s.y.assign(padded, kGbFarAway);
    s.z.assign(padded, kGbFarAway);
    for (int k = 0; k < n; ++k) {
        s.x[k] = xyz[3 * k];
        s.y[k] = xyz[3 * k + 1];
        s.z[k] = xyz[3 * k + 2];
    }
    std::size_t total = 0;
    for (std::size_t c = 0; c < chunks; ++c) {
        s.low.push_back(rowBounds[c]);
        s.start.push_back(total);
        total += s.span(c);
    }
    const int width = gradient != nullptr ? 4 : 1;
    s.buffer.assign(total * width, 0.0);
    s.chunkEnergy.assign(chunks, 0.0);
    GbKernelAtoms at;
    at.n = n;
    at.x = s.x.data();
    at.y = s.y.data();
    at.z = s.z.data();
    at.rho = kernelAtoms.data();
    at.invRho = at.rho + padded;
    at.s = at.rho + 2 * padded;
    at.s2 = at.rho + 3 * padded;
    at.s3 = at.rho + 4 * padded;
    at.farDistance2 = farDistance2;

    parallelFor(chunks, [&](std::size_t c) {
        kernel.born(at, static_cast<int>(rowBounds[c]), static_cast<int>(rowBounds[c + 1]), s.block(c, width, 0));
    });
    std::vector<double> I(n, 0.0), slope(n);
    reduceChunks(s, width, 0, I.data(), 1);
    // Padded like the coordinates: inert atoms have Born radius 1 and no charge.
    std::vector<double> B(padded, 1.0), invB(padded, 1.0), charge(padded, 0.0);
    for (int k = 0; k < n; ++k) {
        const Born b = bornRadius(p, I[k], rho[k], p.radius[k]);
        B[k] = b.radius;
        invB[k] = 1.0 / b.radius;
        slope[k] = b.slope;
        charge[k] = p.charge[k];
    }

    // Pairs i < j count twice in the double sum: -pairScale qq / f each.
    parallelFor(chunks, [&](std::size_t c) {
        const int lo = static_cast<int>(rowBounds[c]), hi = static_cast<int>(rowBounds[c + 1]);
        const bool g = gradient != nullptr;
        s.chunkEnergy[c] = kernel.pairs(at, B.data(), invB.data(), charge.data(), pairScale, lo, hi,
                                        g ? s.block(c, width, 0) : nullptr, g ? s.block(c, width, 1) : nullptr,
                                        g ? s.block(c, width, 2) : nullptr, g ? s.block(c, width, 3) : nullptr);
    });
    for (std::size_t c = 0; c < chunks; ++c) e.gb -= s.chunkEnergy[c];
    std::vector<double> dEdB(n, 0.0);
    for (int k = 0; k < n; ++k) {
        const double self = 0.5 * pairScale * p.charge[k] * p.charge[k] * invB[k];
        e.gb -= self;
        const double ratio = invB[k];
        const double r3 = ratio * ratio * ratio;
        const double sa = saFactor[k] * r3 * r3;
        e.sa += sa;
        dEdB[k] = (self - 6.0 * sa) * invB[k];
    }
    if (gradient == nullptr) return e;
    reduceChunks(s, width, 0, dEdB.data(), 1);
    std::vector<double> chain(padded, 0.0);
    for (int k = 0; k < n; ++k) chain[k] = dEdB[k] * slope[k];

    // Through the Born radii: pair (i, j) moves B_i by descreen(r, rho_i, s_j) and
    // B_j by descreen(r, rho_j, s_i).
    parallelFor(chunks, [&](std::size_t c) {
        kernel.chain(at, chain.data(), static_cast<int>(rowBounds[c]), static_cast<int>(rowBounds[c + 1]),
                     s.block(c, width, 1), s.block(c, width, 2), s.block(c, width, 3));
    });
    std::fill(gradient, gradient + 3 * n, 0.0);
    for (int c = 0; c < 3; ++c) reduceChunks(s, width, 1 + c, gradient + c, 3);
    return e;
}

}  // namespace protmin
