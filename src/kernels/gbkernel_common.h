// Parts shared by the GB kernel files (gbkernel_*.cpp), not a public header. Each
// file defines an Isa (the vector type, its width and the few operations the
// compiler's generic vectors lack) and instantiates these loops with it. Internal
// linkage throughout, as in pairkernel_common.h: every file keeps its own copy.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "kernels/gbkernel.h"

namespace protmin {

namespace {

// Coefficients of the far-pair series (gbkernel.h): the descreening is
// s^3 / r^4 * sum_k c_k y^(k-1) with y = (s/r)^2, c_k = k / (2k + 1), and its
// derivative by r is -s^3 / r^5 * sum_k d_k y^(k-1), d_k = 2k (k + 1) / (2k + 1).
// With y <= kGbFarRatio^2 = 0.0225 the terms fall by at least that each (the
// coefficients grow by less than 1.5 for c, 10 for d): ten and eleven terms leave
// less than 2^-53 of the first.
constexpr int kSeriesTerms = 10;
constexpr int kSlopeTerms = 11;
constexpr std::array<double, kSeriesTerms> seriesCoefficients() {
    std::array<double, kSeriesTerms> c{};
    for (int k = 1; k <= kSeriesTerms; ++k) c[k - 1] = static_cast<double>(k) / (2 * k + 1);
    return c;
}
constexpr std::array<double, kSlopeTerms> slopeCoefficients() {
    std::array<double, kSlopeTerms> d{};
    for (int k = 1; k <= kSlopeTerms; ++k) d[k - 1] = 2.0 * k * (k + 1) / (2 * k + 1);
    return d;
}
constexpr std::array<double, kSeriesTerms> kSeries = seriesCoefficients();
constexpr std::array<double, kSlopeTerms> kSlope = slopeCoefficients();

// 1/k! for the exponential's series, k = 0 .. 13.
constexpr std::array<double, 14> expCoefficients() {
    std::array<double, 14> c{};
    double f = 1.0;
    for (int k = 0; k < 14; ++k) {
        if (k > 0) f *= k;
        c[k] = 1.0 / f;
    }
    return c;
}
constexpr std::array<double, 14> kExp = expCoefficients();

template <class Isa>
struct GbLoops {
    using V = typename Isa::V;
    using I = typename Isa::I;
    static constexpr int W = Isa::W;

    static V splat(double c) { return V{} + c; }
    static V load(const double* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void store(double* p, V v) { std::memcpy(p, &v, sizeof v); }
    static void add(double* p, V v) { store(p, load(p) + v); }
    // A pair's force g (dx, dy, dz) on row atom i (accumulators f) and, opposite,
    // on the block of partners at gx, gy, gz.
    static void accumulate(V g, V dx, V dy, V dz, V& fx, V& fy, V& fz, double* gx, double* gy, double* gz) {
        fx = Isa::fma(g, dx, fx);
        fy = Isa::fma(g, dy, fy);
        fz = Isa::fma(g, dz, fz);
        const V minus = -g;
        store(gx, Isa::fma(minus, dx, load(gx)));
        store(gy, Isa::fma(minus, dy, load(gy)));
        store(gz, Isa::fma(minus, dz, load(gz)));
    }
    // Lanes added in a fixed order.
    static double sum(V v) {
        double lane[W];
        std::memcpy(lane, &v, sizeof v);
        double s = 0.0;
        for (int k = 0; k < W; ++k) s += lane[k];
        return s;
    }
    static I bits(V v) { return (I)v; }
    static V fromBits(I b) { return (V)b; }
    static V select(I mask, V a, V b) { return fromBits((mask & bits(a)) | (~mask & bits(b))); }
    static V masked(I mask, V a) { return fromBits(mask & bits(a)); }
    static V abs(V a) { return fromBits(bits(a) & static_cast<long long>(0x7fffffffffffffffLL)); }

    template <std::size_t N>
    static V horner(const std::array<double, N>& c, V y) {
        V p = splat(c[N - 1]);
        for (std::size_t k = N - 1; k-- > 0;) p = Isa::fma(p, y, splat(c[k]));
        return p;
    }

    // exp(-d) for d >= 0 (beyond 708 taken as 708: the result, about 1e-308,
    // counts for nothing beside r^2 here). d = n ln2 - t with n an integer and
    // |t| <= ln2 / 2; exp(t) by its Taylor series to t^13 (cut-off below 5e-18).
    static V expMinus(V d) {
        const V magic = splat(0x1.8p52);
        d = Isa::min(d, splat(708.0));
        const V k = Isa::fma(d, splat(-1.4426950408889634), magic);  // -d / ln2 + 1.5 2^52
        const V n = k - magic;                                        // the integer nearest -d / ln2
        // ln 2 in two parts, the first with its low bits zero so that n ln2hi is exact.
        V t = Isa::fma(n, splat(-6.93147180369123816490e-01), -d);
        t = Isa::fma(n, splat(-1.90821492927058770002e-10), t);
        const V p = horner(kExp, t);
        const I scale = (bits(k) - bits(magic) + 1023LL) << 52;
        return p * fromBits(scale);
    }

    // log(q) for finite normal q > 0: q = 2^e m with m in [sqrt(1/2), sqrt(2)),
    // log m = 2 atanh(u), u = (m - 1) / (m + 1), |u| < 0.172, by atanh's series to
    // u^21 (cut-off below 3e-18).
    static V log(V q) {
        using U = typename Isa::U;
        constexpr long long kSqrtHalf = 0x3fe6a09e667f3bcdLL;
        constexpr long long kOne = 0x3ff0000000000000LL;
        const U shifted = (U)bits(q) + static_cast<unsigned long long>(kOne - kSqrtHalf);
        const U biased = shifted >> 52;  // exponent of q / sqrt(1/2), plus 1023
        const V m = fromBits((I)(shifted & 0x000fffffffffffffULL) + kSqrtHalf);
        const V e = fromBits((I)(biased | 0x4330000000000000ULL)) - splat(0x1p52 + 1023.0);
        const V f = m - splat(1.0);  // exact: m is within a factor 2 of 1
        const V u = f / (f + splat(2.0));
        const V u2 = u * u;
        static constexpr std::array<double, 10> c = {1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,  1.0 / 11,
                                                     1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19, 1.0 / 21};
        const V twoU = u + u;
        const V logM = Isa::fma(twoU * u2, horner(c, u2), twoU);
        return Isa::fma(e, splat(6.93147180369123816490e-01), Isa::fma(e, splat(1.90821492927058770002e-10), logM));
    }

    // The closed-form descreening of an atom (offset radius rho) by a sphere of
    // radius s at distance r, and its derivative by r, as in gb_obc.cpp's
    // reference. ir = 1/r.
    static void descreen(V r, V ir, V rho, V invRho, V s, V& value, V* slope) {
        const V U = r + s;
        const V L = Isa::max(abs(r - s), rho);
        const V inv = splat(1.0) / (L * U);
        const V iL = U * inv, iU = L * inv;
        const V logLU = log(L * iU);
        const V squares = iL * iL - iU * iU;
        const I outside = (I)(rho < U);
        const V partial = splat(0.5) * (iL - iU) + splat(0.125) * (s * s * ir - r) * squares + splat(0.25) * ir * logLU;
        value = masked(outside, partial) + masked((I)(rho < s - r), invRho - iL);
        if (slope != nullptr)
            *slope = masked(outside, splat(-0.125) * (splat(1.0) + s * s * ir * ir) * squares -
                                         splat(0.25) * ir * ir * logLU);
    }

    // Rows [lo, hi), each against its partners i + 1 .. n - 1 in blocks of W from
    // i + 1 (the last block reaching into the inert padding): body(i, i + 1, n).
    template <class Body>
    static void visit(int n, int lo, int hi, Body&& body) {
        for (int i = lo; i < hi; ++i) body(i, i + 1, n);
    }

    static void born(const GbKernelAtoms& a, int lo, int hi, double* sumI) {
        const V far2 = splat(a.farDistance2);
        visit(a.n, lo, hi, [&](int i, int first, int end) {
            const V xi = splat(a.x[i]), yi = splat(a.y[i]), zi = splat(a.z[i]);
            const V rhoi = splat(a.rho[i]), invRhoi = splat(a.invRho[i]), si = splat(a.s[i]);
            const V si2 = splat(a.s2[i]), si3 = splat(a.s3[i]);
            V own = V{};
            for (int j = first; j < end; j += W) {
                const V dx = xi - load(a.x + j), dy = yi - load(a.y + j), dz = zi - load(a.z + j);
                const V r2 = Isa::fma(dz, dz, Isa::fma(dy, dy, dx * dx));
                if (!Isa::any((I)(r2 < far2))) {
                    const V ir2 = splat(1.0) / r2;
                    const V ir4 = ir2 * ir2;
                    own = Isa::fma(load(a.s3 + j) * ir4, horner(kSeries, load(a.s2 + j) * ir2), own);
                    store(sumI + j, Isa::fma(si3 * ir4, horner(kSeries, si2 * ir2), load(sumI + j)));
                    continue;
                }
                // Coincident atoms descreen each other by nothing: computed at r = 1, masked.
                const I apart = (I)(r2 > V{});
                const V r = Isa::sqrt(select(apart, r2, splat(1.0)));
                const V ir = splat(1.0) / r;
                V toI, toJ;
                descreen(r, ir, rhoi, invRhoi, load(a.s + j), toI, nullptr);
                descreen(r, ir, load(a.rho + j), load(a.invRho + j), si, toJ, nullptr);
                own += masked(apart, toI);
                add(sumI + j, masked(apart, toJ));
            }
            sumI[i] += sum(own);
        });
    }

    template <bool Gradient>
    static double pairs(const GbKernelAtoms& a, const double* B, const double* invB, const double* Q, double scale,
                        int lo, int hi, double* dB, double* gx, double* gy, double* gz) {
        double energy = 0.0;
        visit(a.n, lo, hi, [&](int i, int first, int end) {
            const V xi = splat(a.x[i]), yi = splat(a.y[i]), zi = splat(a.z[i]);
            const V bi = splat(B[i]), quarterInvBi = splat(0.25 * invB[i]);
            const double qi = scale * Q[i];
            const V qiv = splat(qi);
            V row = V{}, dBi = V{}, fx = V{}, fy = V{}, fz = V{};
            for (int j = first; j < end; j += W) {
                const V dx = xi - load(a.x + j), dy = yi - load(a.y + j), dz = zi - load(a.z + j);
                const V r2 = Isa::fma(dz, dz, Isa::fma(dy, dy, dx * dx));
                const V bj = load(B + j);
                const V D = r2 * quarterInvBi * load(invB + j);
                const V ex = expMinus(D);
                const V inv = splat(1.0) / Isa::sqrt(Isa::fma(bi * bj, ex, r2));  // 1 / f
                const V qInv = load(Q + j) * inv;
                row += qInv;
                if constexpr (Gradient) {
                    const V w = qiv * qInv * (inv * inv);  // scale qq / f^3
                    const V common = w * ex * Isa::fma(D, splat(0.5), splat(0.5));
                    dBi = Isa::fma(common, bj, dBi);
                    store(dB + j, Isa::fma(common, bi, load(dB + j)));
                    const V g = w * Isa::fma(splat(-0.25), ex, splat(1.0));
                    accumulate(g, dx, dy, dz, fx, fy, fz, gx + j, gy + j, gz + j);
                }
            }
            energy += qi * sum(row);
            if constexpr (Gradient) {
                dB[i] += sum(dBi);
                gx[i] += sum(fx);
                gy[i] += sum(fy);
                gz[i] += sum(fz);
            }
        });
        return energy;
    }

    static void chain(const GbKernelAtoms& a, const double* CH, int lo, int hi, double* gx, double* gy, double* gz) {
        const V far2 = splat(a.farDistance2);
        visit(a.n, lo, hi, [&](int i, int first, int end) {
            const V xi = splat(a.x[i]), yi = splat(a.y[i]), zi = splat(a.z[i]);
            const V rhoi = splat(a.rho[i]), invRhoi = splat(a.invRho[i]), si = splat(a.s[i]);
            const V si2 = splat(a.s2[i]), si3 = splat(a.s3[i]), ci = splat(CH[i]);
            V fx = V{}, fy = V{}, fz = V{};
            for (int j = first; j < end; j += W) {
                const V dx = xi - load(a.x + j), dy = yi - load(a.y + j), dz = zi - load(a.z + j);
                const V r2 = Isa::fma(dz, dz, Isa::fma(dy, dy, dx * dx));
                const V cj = load(CH + j);
                V g;
                if (!Isa::any((I)(r2 < far2))) {
                    // (dE/dr) / r = -(c_i s_j^3 D(y_ij) + c_j s_i^3 D(y_ji)) / r^6
                    const V ir2 = splat(1.0) / r2;
                    const V both = Isa::fma(ci * load(a.s3 + j), horner(kSlope, load(a.s2 + j) * ir2),
                                            cj * si3 * horner(kSlope, si2 * ir2));
                    g = -(both * ir2 * ir2 * ir2);
                } else {
                    const I apart = (I)(r2 > V{});
                    const V r = Isa::sqrt(select(apart, r2, splat(1.0)));
                    const V ir = splat(1.0) / r;
                    V unused, slopeI, slopeJ;
                    descreen(r, ir, rhoi, invRhoi, load(a.s + j), unused, &slopeI);
                    descreen(r, ir, load(a.rho + j), load(a.invRho + j), si, unused, &slopeJ);
                    g = masked(apart, Isa::fma(ci, slopeI, cj * slopeJ) * ir);
                }
                accumulate(g, dx, dy, dz, fx, fy, fz, gx + j, gy + j, gz + j);
            }
            gx[i] += sum(fx);
            gy[i] += sum(fy);
            gz[i] += sum(fz);
        });
    }
};

template <class Isa>
void bornLoop(const GbKernelAtoms& a, int lo, int hi, double* sum) {
    GbLoops<Isa>::born(a, lo, hi, sum);
}

template <class Isa>
double pairsLoop(const GbKernelAtoms& a, const double* B, const double* invB, const double* q, double scale, int lo,
                 int hi, double* dB, double* gx, double* gy, double* gz) {
    if (dB == nullptr) return GbLoops<Isa>::template pairs<false>(a, B, invB, q, scale, lo, hi, dB, gx, gy, gz);
    return GbLoops<Isa>::template pairs<true>(a, B, invB, q, scale, lo, hi, dB, gx, gy, gz);
}

template <class Isa>
void chainLoop(const GbKernelAtoms& a, const double* c, int lo, int hi, double* gx, double* gy, double* gz) {
    GbLoops<Isa>::chain(a, c, lo, hi, gx, gy, gz);
}

}  // namespace

}  // namespace protmin
