#include "forcefield/fixed_pairs.h"

#include <cmath>

#include "forcefield/kernel_pairs.h"
#include "protmin/core/constants.h"
#include "protmin/forcefield/energy.h"
#include "protmin/forcefield/pair_classes.h"

namespace protmin {

std::vector<FixedAtom> fixedAtomsOf(const EntryLayout& layout, const KeptAtomTable& table) {
    std::vector<FixedAtom> out;
    out.reserve(layout.kept.size());
    for (const KeptAtom& k : layout.kept) {
        const KeptConstants* c = nullptr;
        if (k.kind == KeptAtom::Kind::Water) c = &table.water(k.element);
        if (k.kind == KeptAtom::Kind::Ion) c = table.ion(k.resName);
        if (c == nullptr) c = &table.other(k.element);
        out.push_back({k.x, k.y, k.z, c->charge, c->radius, c->epsilon, k.ownResidue});
    }
    return out;
}

FixedPairs::FixedPairs(const pdb& structure, std::vector<FixedAtom> f, double eps, Dielectric m)
    : atoms(structure.atoms.size()), fixed(std::move(f)), dielectric(eps), model(m) {
    records.assign(structure.atoms.begin(), structure.atoms.end());
    for (const FixedAtom& a : fixed) {
        pdbRecord r;
        r.charge = a.charge, r.radius = a.radius, r.epsilon = a.epsilon;
        records.push_back(r);
    }
    for (std::size_t k = 0; k < fixed.size(); ++k) {
        std::size_t t = 0;
        while (t < typeRecord.size() && (records[typeRecord[t]].radius != fixed[k].radius ||
                                         records[typeRecord[t]].epsilon != fixed[k].epsilon))
            ++t;
        if (t == typeRecord.size()) typeRecord.push_back(atoms + k);
        fixedType.push_back(static_cast<int>(t));
    }
    if (fixed.empty() || atoms == 0) return;
    const int all = static_cast<int>(records.size());
    PairClassTable table = buildPairClassTable(
        all,
        [this](int i) {
            return PairClassKey{keyBits(records[i].radius), keyBits(records[i].epsilon), 0};
        },
        [this](int a, int b, double& A, double& B) { lennardJonesCoefficients(records[a], records[b], A, B); });
    std::vector<double> charge(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) charge[i] = records[i].charge;
    // Every atom of the structure against the whole fixed block: tiles of rows.
    std::vector<PairRun> runs;
    runs.reserve(atoms);
    // A residue's own extra atoms (contiguous in the block) are cut out of its rows.
    for (std::size_t i = 0; i < atoms; ++i) {
        int first = static_cast<int>(atoms);
        for (std::size_t k = 0; k < fixed.size(); ++k) {
            if (!excluded(i, k)) continue;
            if (static_cast<int>(atoms + k) > first) runs.push_back({static_cast<int>(i), first, static_cast<int>(atoms + k) - 1});
            first = static_cast<int>(atoms + k) + 1;
        }
        if (first <= all - 1) runs.push_back({static_cast<int>(i), first, all - 1});
    }
    const bool rdie = model == Dielectric::DistanceDependent;
    kernel = std::make_unique<KernelPairs>(std::move(table), std::move(charge), runs,
                                           rdie ? COULOMB / 4.0 : COULOMB / dielectric,
                                           rdie ? PairForm::InverseSquare : PairForm::Coulomb);
}

FixedPairs::~FixedPairs() = default;

std::size_t FixedPairs::pairs() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < atoms; ++i)
        for (std::size_t k = 0; k < fixed.size(); ++k) n += !excluded(i, k);
    return n;
}

double FixedPairs::evaluate(const double* x, double* g) const {
    if (kernel == nullptr) return 0.0;
    std::vector<double> xyz(3 * records.size()), grad;
    std::copy(x, x + 3 * atoms, xyz.begin());
    for (std::size_t k = 0; k < fixed.size(); ++k) {
        double* p = xyz.data() + 3 * (atoms + k);
        p[0] = fixed[k].x, p[1] = fixed[k].y, p[2] = fixed[k].z;
    }
    if (g != nullptr) grad.assign(xyz.size(), 0.0);
    KernelPairs::Scratch s = kernel->scratch();
    const double e = kernel->evaluate(s, xyz.data(), nullptr, 0.0, g != nullptr ? grad.data() : nullptr,
                                      [] { return 0.0; });
    if (g != nullptr)
        for (std::size_t k = 0; k < 3 * atoms; ++k) g[k] += grad[k];
    return e;
}

double FixedPairs::referenceEvaluate(const double* x, double* g, double* vdwOut, double* elecOut) const {
    double vdw = 0.0, elec = 0.0;
    std::vector<double> typeA(typeRecord.size()), typeB(typeRecord.size());
    for (std::size_t i = 0; i < atoms; ++i) {
        for (std::size_t t = 0; t < typeRecord.size(); ++t)
            lennardJonesCoefficients(records[i], records[typeRecord[t]], typeA[t], typeB[t]);
        for (std::size_t k = 0; k < fixed.size(); ++k) {
            if (excluded(i, k)) continue;
            const double dx = fixed[k].x - x[3 * i], dy = fixed[k].y - x[3 * i + 1], dz = fixed[k].z - x[3 * i + 2];
            const double s = dx * dx + dy * dy + dz * dz;
            if (s == 0.0) continue;
            const double A = typeA[static_cast<std::size_t>(fixedType[k])], B = typeB[static_cast<std::size_t>(fixedType[k])];
            const double s6 = s * s * s;
            const bool rdie = model == Dielectric::DistanceDependent;
            const double qq = COULOMB * fixed[k].charge * records[i].charge;
            const double e = rdie ? qq / (4.0 * s) : qq / (dielectric * std::sqrt(s));
            vdw += A / (s6 * s6) - B / s6;
            elec += e;
            if (g == nullptr) continue;
            const double f = (-12.0 * A / (s6 * s6) + 6.0 * B / s6 - (rdie ? 2.0 : 1.0) * e) / s;  // (dE/dr) / r
            g[3 * i] -= f * dx, g[3 * i + 1] -= f * dy, g[3 * i + 2] -= f * dz;
        }
    }
    if (vdwOut != nullptr) *vdwOut = vdw;
    if (elecOut != nullptr) *elecOut = elec;
    return vdw + elec;
}

EnergyPart FixedPairs::part() const {
    return {"fixed atoms", [this](const double* x, double* g) { return evaluate(x, g); },
            [this](const double* x, double* g) { return referenceEvaluate(x, g); }};
}

}  // namespace protmin
