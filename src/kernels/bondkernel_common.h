// The bonded loops, written once over a vector of T::W doubles (T::V, the
// compiler's generic vector of that width, T::gather loading the x, y and z of
// T::W atoms) and built per instruction set by the bondkernel_<set>.cpp files.
// Lanes past a block's count (padded, see bondkernel.h) are dropped before
// anything is added. Included by those files only.
#pragma once

#include <cmath>

#include "kernels/bondkernel.h"
#include "protmin/core/geometry.h"

namespace protmin {

namespace {

#define PROTMIN_BOND_INLINE inline __attribute__((always_inline))

template <class T>
PROTMIN_BOND_INLINE typename T::V lanes(const double* value, int start) {
    typename T::V v;
    __builtin_memcpy(&v, value + start, sizeof v);
    return v;
}

template <class T>
struct Vec3 {
    typename T::V x, y, z;
};

template <class T>
PROTMIN_BOND_INLINE Vec3<T> gather(const double* x, const int* atom, int start) {
    Vec3<T> p;
    T::gather(x, atom + start, p.x, p.y, p.z);
    return p;
}

template <class T>
PROTMIN_BOND_INLINE Vec3<T> operator-(const Vec3<T>& a, const Vec3<T>& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

template <class T>
PROTMIN_BOND_INLINE typename T::V dot(const Vec3<T>& a, const Vec3<T>& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <class T>
PROTMIN_BOND_INLINE Vec3<T> cross(const Vec3<T>& a, const Vec3<T>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

template <class T>
PROTMIN_BOND_INLINE Vec3<T> scaled(const Vec3<T>& a, typename T::V s) {
    return {a.x * s, a.y * s, a.z * s};
}

template <class T>
PROTMIN_BOND_INLINE double sum(typename T::V v, int start, int count) {
    double s = 0.0;
    for (int l = 0; l < T::W && start + l < count; ++l) s += v[l];
    return s;
}

// Adds d to the gradient of atom[start + l], lane by lane in order (through
// memory: cheaper than taking each lane out of the register).
template <class T>
PROTMIN_BOND_INLINE void add(double* g, const int* atom, int start, int count, const Vec3<T>& d) {
    alignas(64) double dx[T::W], dy[T::W], dz[T::W];
    __builtin_memcpy(dx, &d.x, sizeof dx);
    __builtin_memcpy(dy, &d.y, sizeof dy);
    __builtin_memcpy(dz, &d.z, sizeof dz);
    const int lanes = count - start < T::W ? count - start : T::W;
    for (int l = 0; l < lanes; ++l) {
        double* p = g + 3 * atom[start + l];
        p[0] += dx[l], p[1] += dy[l], p[2] += dz[l];
    }
}

template <class T>
double bondsLoop(const double* x, const BondBlock& b, double* g) {
    using V = typename T::V;
    double energy = 0.0;
    for (int s = 0; s < b.count; s += T::W) {
        const Vec3<T> d = gather<T>(x, b.j, s) - gather<T>(x, b.i, s);
        const V kb = lanes<T>(b.kb, s), r0 = lanes<T>(b.r0, s);
        const V r = T::sqrt(dot(d, d));
        const V stretch = r - r0;
        energy += sum<T>(kb * stretch * stretch, s, b.count);
        if (g == nullptr) continue;
        const V zero = V{} + 0.0;
        const V f = r != zero ? 2.0 * kb * stretch / r : zero;
        const Vec3<T> gj = scaled(d, f);
        add<T>(g, b.j, s, b.count, gj);
        add<T>(g, b.i, s, b.count, scaled(gj, zero - 1.0));
    }
    return energy;
}

// The arc cosine of w in [-1, 1] in vector registers: for |w| <= 1/2,
// pi/2 - (w + w r(w^2)); beyond, 2 asin(sqrt((1 - |w|) / 2)) in the same form,
// with r the classic rational fit of (asin(s) - s) / s on [0, 1/4]. Within a few
// units in the last place of the library's.
template <class T>
PROTMIN_BOND_INLINE typename T::V arcCosine(typename T::V w) {
    using V = typename T::V;
    const V zero = V{} + 0.0;
    const V ax = w < zero ? -w : w;
    const auto small = ax <= zero + 0.5;
    const V z = small ? w * w : (1.0 - ax) * 0.5;
    const V p = z * (1.66666666666666657415e-01 +
                     z * (-3.25565818622400915405e-01 +
                          z * (2.01212532134862925881e-01 +
                               z * (-4.00555345006794114027e-02 +
                                    z * (7.91534994289814532176e-04 + z * 3.47933107596021167570e-05)))));
    const V q = 1.0 + z * (-2.40339491173441421878e+00 +
                           z * (2.02094576023350569471e+00 +
                                z * (-6.88283971605453293030e-01 + z * 7.70381505559019352791e-02)));
    const V r = p / q;
    const V s = small ? w : T::sqrt(z);
    const V t = s + s * r;
    const double halfPi = 1.57079632679489661923, pi = 3.14159265358979323846;
    return small ? halfPi - t : (w > zero ? 2.0 * t : pi - 2.0 * t);
}

template <class T>
double anglesLoop(const double* x, const AngleBlock& a, double* g) {
    using V = typename T::V;
    double energy = 0.0;
    for (int s = 0; s < a.count; s += T::W) {
        const Vec3<T> c = gather<T>(x, a.vertex, s);
        const Vec3<T> u = gather<T>(x, a.i, s) - c, v = gather<T>(x, a.k, s) - c;
        const V uu = dot(u, u), vv = dot(v, v), D = dot(u, v);
        const V P = uu * vv;
        const V norms = T::sqrt(P);
        const V zero = V{} + 0.0, one = zero + 1.0;
        V w = norms > zero ? D / norms : zero;
        w = w < -one ? -one : w;
        w = w > one ? one : w;
        V bend = arcCosine<T>(w);
        const V kTheta = lanes<T>(a.kTheta, s);
        bend -= lanes<T>(a.theta0, s);
        energy += sum<T>(kTheta * bend * bend, s, a.count);
        if (g == nullptr) continue;
        const V S2 = P - D * D;  // (|u| |v| sin theta)^2
        const V F = S2 > zero ? -2.0 * kTheta * bend / (T::sqrt(S2) * P) : zero;
        const Vec3<T> gi = scaled(scaled(v, P) - scaled(u, D * vv), F);
        const Vec3<T> gk = scaled(scaled(u, P) - scaled(v, D * uu), F);
        add<T>(g, a.i, s, a.count, gi);
        add<T>(g, a.k, s, a.count, gk);
        add<T>(g, a.vertex, s, a.count, {zero - gi.x - gk.x, zero - gi.y - gk.y, zero - gi.z - gk.z});
    }
    return energy;
}

template <class T>
double pairsLoop(const double* x, const PairBlock& b, double* g, bool distanceDependent) {
    using V = typename T::V;
    double energy = 0.0;
    for (int s = 0; s < b.count; s += T::W) {
        const Vec3<T> d = gather<T>(x, b.j, s) - gather<T>(x, b.i, s);
        const V r2 = dot(d, d);
        const V zero = V{} + 0.0, one = zero + 1.0;
        const auto apart = r2 != zero;
        const V safe = apart ? r2 : one;
        // One division a pair, and no square root with the 4r dielectric.
        const V w = distanceDependent ? one / safe : one / T::sqrt(safe);
        const V w2 = distanceDependent ? w : w * w;
        const V w6 = w2 * w2 * w2;
        const V elec = lanes<T>(b.qq, s) * (distanceDependent ? 0.25 * w : w);
        const V a = lanes<T>(b.a, s) * w6 * w6, bb = lanes<T>(b.b, s) * w6;
        energy += sum<T>(apart ? a - bb + elec : zero, s, b.count);
        if (g == nullptr) continue;
        const V f = apart ? (-12.0 * a + 6.0 * bb - (distanceDependent ? 2.0 : 1.0) * elec) * w2 : zero;
        const Vec3<T> gj = scaled(d, f);
        add<T>(g, b.j, s, b.count, gj);
        add<T>(g, b.i, s, b.count, scaled(gj, zero - 1.0));
    }
    return energy;
}

// cos phi and sin phi from the normals a = F x G and b = H x G, the sine's sign by
// the triple product (a x b = -(H . a) G); cos(n phi), sin(n phi) by angle addition.
template <class T>
double torsionsLoop(const double* x, const TorsionBlock& t, double* g, unsigned char* undefined) {
    using V = typename T::V;
    double energy = 0.0;
    for (int s = 0; s < t.count; s += T::W) {
        const Vec3<T> p1 = gather<T>(x, t.atom[0], s), p2 = gather<T>(x, t.atom[1], s);
        const Vec3<T> p3 = gather<T>(x, t.atom[2], s), p4 = gather<T>(x, t.atom[3], s);
        const Vec3<T> F = p1 - p2, G = p2 - p3, H = p4 - p3;
        const Vec3<T> a = cross(F, G), b = cross(H, G);
        const V aa = dot(a, a), bb = dot(b, b), gg = dot(G, G);
        const V zero = V{} + 0.0, one = zero + 1.0;
        const V lengths = T::sqrt(aa * bb);
        const auto defined = lengths >= zero + TORSION_NORMAL_FLOOR;
        for (int l = 0; l < T::W && s + l < t.count; ++l) undefined[s + l] = defined[l] == 0;
        const V gl = T::sqrt(gg);
        const V inverse = defined ? one / (aa * bb * gg) : zero;
        const V perLengths = lengths * gg * inverse;
        V c1 = dot(a, b) * perLengths, s1 = dot(H, a) * gl * perLengths;
        c1 = c1 < -one ? -one : c1, c1 = c1 > one ? one : c1;
        s1 = s1 < -one ? -one : s1, s1 = s1 > one ? one : s1;
        V cm = one, sm = zero;
        V e = lanes<T>(t.c, s) + lanes<T>(t.a[0], s);
        V slope = zero;
        for (int n = 1; n <= t.harmonics; ++n) {
            const V c = cm * c1 - sm * s1;
            sm = sm * c1 + cm * s1, cm = c;
            const V an = lanes<T>(t.a[n], s), bn = lanes<T>(t.b[n], s);
            e += an * cm + bn * sm;
            slope += static_cast<double>(n) * (bn * cm - an * sm);
        }
        e = defined ? e : zero;
        energy += sum<T>(e, s, t.count);
        if (g == nullptr) continue;
        const V ka = gl * bb * gg * inverse, kb = gl * aa * gg * inverse;
        const V perGG = aa * bb * inverse;
        const V fg = dot(F, G) * perGG, hg = dot(H, G) * perGG;
        // Undefined lanes' normals may hold NaN, which a zero factor would keep.
        Vec3<T> ga = scaled(a, slope * ka), gb = scaled(b, slope * kb);
        ga = {defined ? ga.x : zero, defined ? ga.y : zero, defined ? ga.z : zero};
        gb = {defined ? gb.x : zero, defined ? gb.y : zero, defined ? gb.z : zero};
        add<T>(g, t.atom[0], s, t.count, scaled(ga, zero - 1.0));
        add<T>(g, t.atom[1], s, t.count,
               {ga.x + ga.x * fg - gb.x * hg, ga.y + ga.y * fg - gb.y * hg, ga.z + ga.z * fg - gb.z * hg});
        add<T>(g, t.atom[2], s, t.count,
               {gb.x * hg - ga.x * fg - gb.x, gb.y * hg - ga.y * fg - gb.y, gb.z * hg - ga.z * fg - gb.z});
        add<T>(g, t.atom[3], s, t.count, gb);
    }
    return energy;
}

}  // namespace

}  // namespace protmin
