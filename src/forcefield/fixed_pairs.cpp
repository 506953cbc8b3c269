/*
 * Computes charge and van der Waals energy between the moving atoms of a structure and a block of
 * atoms whose positions never change. fixedAtomsOf turns kept atoms into fixed atoms with
 * constants from a table. The constructor appends these as records after the structure's atoms and
 * prepares one of two evaluators: with a positive cutoff, per-type coefficients and a cell grid
 * over the fixed atoms, which withinCutoff walks; otherwise, all-pair runs handed to a KernelPairs
 * kernel. evaluate picks between the two, and referenceEvaluate recomputes the same energy pair by
 * pair.
 */
#include "forcefield/fixed_pairs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parallel.h"
#include "forcefield/cutoff_pairs.h"

#include "forcefield/kernel_pairs.h"
#include "protmin/core/constants.h"
#include "protmin/forcefield/energy.h"
#include "protmin/forcefield/pair_classes.h"

namespace protmin {

// Builds one fixed atom per kept atom, in the same order. Water and ions take their own constants.
// An ion name the table returns null for, and every other kind, falls back to the element's
// constants.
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

// records ends up as the structure's atoms followed by one record per fixed atom, so fixed atom k
// is record atoms + k. Only charge, radius and well depth are set on the added records. A negative
// cutoff is treated as 0, which selects the all-pairs kernel.
FixedPairs::FixedPairs(const pdb& structure, std::vector<FixedAtom> f, double eps, Dielectric m, double cutoff)
    : atoms(structure.atoms.size()), fixed(std::move(f)), dielectric(eps), model(m), cut(cutoff > 0.0 ? cutoff : 0.0) {
    records.assign(structure.atoms.begin(), structure.atoms.end());
    for (const FixedAtom& a : fixed) {
        pdbRecord r;
        r.charge = a.charge, r.radius = a.radius, r.epsilon = a.epsilon;
        records.push_back(r);
    }
    // Fixed atoms are grouped into types by exact radius and well depth. typeRecord holds the
    // record of each type's first member, and fixedType holds each fixed atom's type. For example,
    // fixed atoms with pairs P, Q, P get types 0, 1, 0 and typeRecord {atoms, atoms + 1}.
    for (std::size_t k = 0; k < fixed.size(); ++k) {
        std::size_t t = 0;
        while (t < typeRecord.size() && (records[typeRecord[t]].radius != fixed[k].radius ||
                                         records[typeRecord[t]].epsilon != fixed[k].epsilon))
            ++t;
        if (t == typeRecord.size()) typeRecord.push_back(atoms + k);
        fixedType.push_back(static_cast<int>(t));
    }
    // With no fixed atoms or no structure atoms, neither a grid nor a kernel is built, and
    // evaluate then returns 0 because kernel stays null.
    if (fixed.empty() || atoms == 0) return;
    if (cut > 0.0) {
        const std::size_t types = typeRecord.size();
        // Stores each structure atom's coefficients against each fixed type at row i, column t, so
        // the cutoff loop does no power or square root to get them.
        atomTypeA.resize(atoms * types), atomTypeB.resize(atoms * types);
        for (std::size_t i = 0; i < atoms; ++i)
            for (std::size_t t = 0; t < types; ++t)
                lennardJonesCoefficients(records[i], records[typeRecord[t]], atomTypeA[i * types + t],
                                         atomTypeB[i * types + t]);
        // Cells of side R, grown until there are at most a few per fixed atom.
        double lo[3], hi[3];
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::numeric_limits<double>::max(), hi[k] = std::numeric_limits<double>::lowest();
            for (const FixedAtom& a : fixed) {
                const double v = k == 0 ? a.x : k == 1 ? a.y : a.z;
                lo[k] = std::min(lo[k], v), hi[k] = std::max(hi[k], v);
            }
            origin[k] = lo[k];
        }
        // Starting at the cutoff keeps every cell at least as wide as the cutoff, so the range p ±
        // cutoff touches at most three cells along an axis. For 100 fixed atoms the limit is 464
        // cells; a 40 × 30 × 20 Å box with an 8 Å cutoff gives 6 × 4 × 3 = 72 cells and is kept.
        cellSide = cut;
        const auto count = [&](int k) { return std::floor((hi[k] - lo[k]) / cellSide) + 1.0; };
        while (count(0) * count(1) * count(2) > 4.0 * static_cast<double>(fixed.size()) + 64.0) cellSide *= 2.0;
        for (int k = 0; k < 3; ++k) cells[k] = static_cast<int>(count(k));
        const std::size_t total = static_cast<std::size_t>(cells[0]) * cells[1] * cells[2];
        std::vector<std::size_t> cellOf(fixed.size());
        cellStart.assign(total + 1, 0);
        for (std::size_t k = 0; k < fixed.size(); ++k) {
            const double p[3] = {fixed[k].x, fixed[k].y, fixed[k].z};
            std::size_t c = 0;
            // The index is row-major in x, y, z. The min puts atoms on the box's upper face, whose
            // floor equals the cell count, into the last cell.
            for (int d = 0; d < 3; ++d)
                c = c * cells[d] + std::min(cells[d] - 1, static_cast<int>(std::floor((p[d] - origin[d]) / cellSide)));
            cellOf[k] = c;
            ++cellStart[c + 1];
        }
        // This is a counting sort. After the prefix sum, the fixed atoms of cell c are
        // inCell[cellStart[c]] up to inCell[cellStart[c+1] - 1], in increasing index order.
        for (std::size_t c = 0; c < total; ++c) cellStart[c + 1] += cellStart[c];
        inCell.resize(fixed.size());
        std::vector<std::size_t> fill(cellStart.begin(), cellStart.end() - 1);
        for (std::size_t k = 0; k < fixed.size(); ++k) inCell[fill[cellOf[k]]++] = k;
        return;
    }
    // Without a cutoff, the class table covers every record, structure and fixed, and the runs
    // below address fixed atoms by record index.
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
        // Each excluded fixed atom closes the current run and starts the next one after it. With
        // 10 structure atoms, 5 fixed atoms and fixed atoms 1 and 2 excluded, the runs are records
        // 10–10 and 13–14; adjacent exclusions yield no empty run.
        int first = static_cast<int>(atoms);
        for (std::size_t k = 0; k < fixed.size(); ++k) {
            if (!excluded(i, k)) continue;
            if (static_cast<int>(atoms + k) > first) runs.push_back({static_cast<int>(i), first, static_cast<int>(atoms + k) - 1});
            first = static_cast<int>(atoms + k) + 1;
        }
        if (first <= all - 1) runs.push_back({static_cast<int>(i), first, all - 1});
    }
    const bool rdie = model == Dielectric::DistanceDependent;
    // For the distance-dependent model, whose energy falls as 1/r², the Coulomb constant is
    // divided by 4; otherwise it is divided by the dielectric, matching referenceEvaluate.
    kernel = std::make_unique<KernelPairs>(std::move(table), std::move(charge), runs,
                                           rdie ? COULOMB / 4.0 : COULOMB / dielectric,
                                           rdie ? PairForm::InverseSquare : PairForm::Coulomb);
}

FixedPairs::~FixedPairs() = default;

// Counts the pairs that are not excluded, whether or not they lie within the cutoff.
std::size_t FixedPairs::pairs() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < atoms; ++i)
        for (std::size_t k = 0; k < fixed.size(); ++k) n += !excluded(i, k);
    return n;
}

// Structure atoms are split into blocks of 2048, one parallel task each. A block writes only its
// own atoms' gradient rows and its own partial sums, and the partials are added in block order, so
// the result does not depend on the number of threads. Gradient terms are added to g, not
// assigned.
double FixedPairs::withinCutoff(const double* x, double* g, double* vdwOut, double* elecOut) const {
    const bool rdie = model == Dielectric::DistanceDependent;
    const CutoffForm form = cutoffForm(cut, rdie ? COULOMB / 4.0 : COULOMB / dielectric, rdie);
    const std::size_t types = typeRecord.size();
    constexpr std::size_t kBlock = 2048;
    const std::size_t blocks = (atoms + kBlock - 1) / kBlock;
    std::vector<double> blockVdw(blocks, 0.0), blockElec(blocks, 0.0);
    parallelFor(blocks, [&](std::size_t b) {
        double vdw = 0.0, elec = 0.0;
        for (std::size_t i = b * kBlock; i < std::min(atoms, (b + 1) * kBlock); ++i) {
            const double p[3] = {x[3 * i], x[3 * i + 1], x[3 * i + 2]};
            int from[3], to[3];
            bool near = true;
            for (int d = 0; d < 3; ++d) {
                // Finds the cell indices spanned by p ± cutoff along this axis, clamped to the
                // grid below and above.
                const double lo = std::floor((p[d] - cut - origin[d]) / cellSide);
                const double hi = std::floor((p[d] + cut - origin[d]) / cellSide);
                near = near && hi >= 0.0 && lo < cells[d];  // false for NaN too
                if (!near) break;
                from[d] = static_cast<int>(std::max(0.0, lo));
                to[d] = static_cast<int>(std::min<double>(cells[d] - 1, hi));
            }
            if (!near) {
                // An atom with a non-finite coordinate would otherwise be skipped silently;
                // setting the block's van der Waals sum to NaN makes the returned energy NaN.
                if (!std::isfinite(p[0] + p[1] + p[2])) vdw = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            // Scales the charge once per atom by the form's electrostatic factor, so each pair
            // passes only the product of charges.
            const double qi = form.elecScale * records[i].charge;
            for (int cx = from[0]; cx <= to[0]; ++cx)
                for (int cy = from[1]; cy <= to[1]; ++cy)
                    for (int cz = from[2]; cz <= to[2]; ++cz) {
                        const std::size_t c = (static_cast<std::size_t>(cx) * cells[1] + cy) * cells[2] + cz;
                        for (std::size_t e = cellStart[c]; e < cellStart[c + 1]; ++e) {
                            const std::size_t k = inCell[e];
                            if (excluded(i, k)) continue;
                            const double dx = fixed[k].x - p[0], dy = fixed[k].y - p[1], dz = fixed[k].z - p[2];
                            const std::size_t at = i * types + static_cast<std::size_t>(fixedType[k]);
                            double f = 0.0;
                            cutoffPairTerm(form, atomTypeA[at], atomTypeB[at], qi * fixed[k].charge,
                                           dx * dx + dy * dy + dz * dz, f, &vdw, &elec);
                            // dx runs from the atom to the fixed atom, so with f as (dE/dr)/r the
                            // atom's gradient gains -f·dx.
                            if (g != nullptr) g[3 * i] -= f * dx, g[3 * i + 1] -= f * dy, g[3 * i + 2] -= f * dz;
                        }
                    }
        }
        blockVdw[b] = vdw, blockElec[b] = elec;
    });
    double vdw = 0.0, elec = 0.0;
    for (std::size_t b = 0; b < blocks; ++b) vdw += blockVdw[b], elec += blockElec[b];
    if (vdwOut != nullptr) *vdwOut = vdw;
    if (elecOut != nullptr) *elecOut = elec;
    return vdw + elec;
}

// The cell path runs whenever a positive cutoff was given and both sides have atoms; otherwise the
// kernel, if built, sums all non-excluded pairs.
double FixedPairs::evaluate(const double* x, double* g, double* vdw, double* elec) const {
    if (cut > 0.0 && !fixed.empty() && atoms > 0) return withinCutoff(x, g, vdw, elec);
    if (kernel == nullptr) return 0.0;
    // The kernel addresses records, so the structure coordinates are copied and the fixed
    // positions appended at rows atoms + k.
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
    // Only the structure's rows are added into g. Gradients on the fixed atoms are dropped, since
    // those positions never change.
    if (g != nullptr)
        for (std::size_t k = 0; k < 3 * atoms; ++k) g[k] += grad[k];
    return e;
}

// A straight loop over every structure–fixed pair with no grid, recomputing coefficients per atom.
// With a cutoff it uses the same pair term as withinCutoff, so the two paths can be compared.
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
            if (cut > 0.0) {
                const bool rdie = model == Dielectric::DistanceDependent;
                const CutoffForm form = cutoffForm(cut, rdie ? COULOMB / 4.0 : COULOMB / dielectric, rdie);
                const std::size_t t = static_cast<std::size_t>(fixedType[k]);
                double f = 0.0;
                cutoffPairTerm(form, typeA[t], typeB[t], form.elecScale * fixed[k].charge * records[i].charge, s, f,
                               &vdw, &elec);
                if (g != nullptr) g[3 * i] -= f * dx, g[3 * i + 1] -= f * dy, g[3 * i + 2] -= f * dz;
                continue;
            }
            // Coincident pairs add nothing, as in the structure's own Lennard-Jones term.
            if (s == 0.0) continue;
            const double A = typeA[static_cast<std::size_t>(fixedType[k])], B = typeB[static_cast<std::size_t>(fixedType[k])];
            const double s6 = s * s * s;
            const bool rdie = model == Dielectric::DistanceDependent;
            const double qq = COULOMB * fixed[k].charge * records[i].charge;
            // The distance-dependent energy qq/(4r²) has derivative -2E/r, hence the factor 2 in
            // f. For A/r¹² − B/r⁶, dividing dE/dr by r gives (−12A/r¹² + 6B/r⁶)/r², the first part
            // of f.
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

// Registers the part under one name, with evaluate as its energy and referenceEvaluate as the
// second function.
EnergyPart FixedPairs::part() const {
    return {"fixed atoms", [this](const double* x, double* g) { return evaluate(x, g); },
            [this](const double* x, double* g) { return referenceEvaluate(x, g); }};
}

}  // namespace protmin
