#!/usr/bin/python3
"""Cut-off forms of the Coulomb energy measured against the all-pairs sum, for
vacuum proteins (eps = 1): energy, force and the energy difference between two
conformations, for several smooth forms at several cut-offs. A developer tool;
no test runs it.

    PYTHONPATH=build/python /usr/bin/python3 tools/cutoff_forms.py \\
        [--radii 10,12,16] [--steps 200] structure.pdb ...

Where the numbers come from. protmin's Python module reads and prepares each
structure (hydrogens, termini, histidines as the option form has them) and gives
the coordinates of conformation A (as prepared) and B (A after --steps LBFGS
iterations with all pairs). The charges and the excluded pairs come from
OpenMM's amber96 force field (its charges are parm94's; python3-simtk, so the
system /usr/bin/python3) built on the PDB file protmin writes, not from protmin:
the sums below are then a recomputation by other means, and the script checks
them against protmin's own all-pairs `elec` and names the form below that gives
protmin's cut-off `elec` (lines "check"). Coulomb constant 332.0 as protmin's.

Every form replaces 1/r by phi(r) for the pairs that count (1-5 and beyond) within
R. "+x" adds, as protmin's cut-off does, qq (phi(r) - 1/r) for the excluded pairs
(1-2, 1-3, 1-4) within R and qi^2 phi0 / 2 per charge, phi0 the limit of
phi(r) - 1/r at r = 0: a neutral group whose charges all lie within R of one
another then sums to nearly its all-pairs energy. Forms:
  rf     reaction field, eps_rf infinite: 1/r + r^2/(2R^3) - 3/(2R)
  sp     shifted potential (reaction field with eps_rf = 1): 1/r - 1/R; its force
         jumps by 1/R^2 at R (for reference: the one form here that is not
         force-smooth)
  spswW  sp times protmin's van der Waals switch (quintic in r) over [R-W, R]
  sf     shifted force: 1/r - 2/R + r/R^2
  dsfA   damped shifted force, damping A (1/A), after Fennell and Gezelter,
         J. Chem. Phys. 124, 234104 (2006): erfc(a r)/r shifted in value and slope
         at R
  fswW   force switch: the Coulomb force times the quintic switch over [R-W, R],
         the energy its integral (tabulated)
  fsbW   force switch with Steinbach and Brooks' switch in r^2 over [R-W, R]
         (J. Comput. Chem. 15, 667, 1994), whose energy has a closed form
All but sp are force-smooth (energy and force continuous, force zero at R).

Columns: dE the error of the elec energy (kcal/mol), also relative to the
all-pairs elec and to protmin's all-pairs TOTAL at A; F rms/max the error of the
per-atom elec force (RMS over atoms, and the largest atom's), relative to the
RMS all-pairs elec force of that conformation; d(dE) the error of E(B) - E(A),
absolute and relative to the all-pairs elec difference.

All pairs are summed in blocks of rows (O(N^2) time, N * 192 doubles a block).
ubiquitin, mtase5k and the 20k chain take some 10 s, 30 s and 3-6 min (AMD EPYC,
Zen 5 class, shared with other work), minimisation included.
"""
import argparse
import math
import os
import sys
import tempfile
import time

import numpy as np

import protmin

try:
    from scipy.special import erfc as _erfc
except ImportError:  # numpy has no erfc; math.erfc element by element is slow but exact
    _erfc = np.vectorize(math.erfc, otypes=[float])

COULOMB = 332.0
BLOCK = 192  # rows per block: N * BLOCK doubles per array


def switch(r, R, width=2.0):
    """protmin's quintic switch on [R - width, R] and its derivative."""
    rs = max(0.0, R - width)
    t = np.clip((r - rs) / (R - rs), 0.0, 1.0)
    s = 1.0 - t ** 3 * (10.0 - 15.0 * t + 6.0 * t * t)
    ds = -30.0 * t * t * (1.0 - t) ** 2 / (R - rs)
    return s, ds


def force_switch(R, ron):
    """Steinbach and Brooks' force switch on [ron, R]: with a = R^2, b = ron^2,
    S = (a - r^2)^2 (a + 2 r^2 - 3 b) / (a - b)^3, and phi = integral_r^R S/t^2 dt,
    1/r - 1/ron + phi(ron) inside ron."""
    a, b = R * R, ron * ron
    c, D = a - 3 * b, (a - b) ** 3

    def G(t):  # an antiderivative of S/t^2
        return (-a * a * c / t + (2 * a * a - 2 * a * c) * t + (c - 4 * a) * t ** 3 / 3 + 0.4 * t ** 5) / D

    inner = G(R) - G(ron)

    def phi(r):
        return np.where(r < ron, 1 / r - 1 / ron + inner, G(R) - G(r))

    def dphi(r):
        x = r * r
        S = np.where(r < ron, 1.0, (a - x) ** 2 * (a + 2 * x - 3 * b) / D)
        return -S / x

    return phi, dphi, -1 / ron + inner


def forms(radius, dampings, widths):
    """name -> (phi(r), dphi/dr(r), phi0) at cut-off radius."""
    R = radius
    out = {
        "rf": (lambda r: 1 / r + r * r / (2 * R ** 3) - 1.5 / R,
               lambda r: -1 / (r * r) + r / R ** 3, -1.5 / R),
        "sp": (lambda r: 1 / r - 1 / R, lambda r: -1 / (r * r), -1 / R),
        "sf": (lambda r: 1 / r - 2 / R + r / (R * R), lambda r: -1 / (r * r) + 1 / (R * R), -2 / R),
    }

    for w in widths:
        def spsw_phi(r, w=w):
            return (1 / r - 1 / R) * switch(r, R, w)[0]

        def spsw_dphi(r, w=w):
            s, ds = switch(r, R, w)
            return -s / (r * r) + (1 / r - 1 / R) * ds

        out["spsw%g" % w] = (spsw_phi, spsw_dphi, -1 / R)
        # Force switches: the force S/r^2, the energy its integral from R. fsw
        # takes the quintic above (energy tabulated); fsb the switch in r^2 of
        # Steinbach and Brooks, J. Comput. Chem. 15, 667 (1994), whose energy is
        # a polynomial in r and 1/r.
        ron = max(1e-3, R - w)
        grid = np.linspace(ron, R, 4001)
        integrand = switch(grid, R, w)[0] / grid ** 2
        tail = np.concatenate([np.cumsum(((integrand[1:] + integrand[:-1]) / 2 * np.diff(grid))[::-1])[::-1], [0.0]])

        def fsw_phi(r, ron=ron, grid=grid, tail=tail):
            return np.where(r < ron, 1 / r - 1 / ron + tail[0], np.interp(r, grid, tail))

        def fsw_dphi(r, w=w):
            return -switch(r, R, w)[0] / (r * r)

        out["fsw%g" % w] = (fsw_phi, fsw_dphi, -1 / ron + tail[0])
        fsb = force_switch(R, ron)
        out["fsb%g" % w] = fsb
    for a in dampings:
        g = 2 * a / math.sqrt(math.pi)
        eR = math.erfc(a * R)
        slope = eR / (R * R) + g * math.exp(-a * a * R * R) / R  # -d/dr erfc(ar)/r at R

        def phi(r, a=a, eR=eR, slope=slope):
            return _erfc(a * r) / r - eR / R + slope * (r - R)

        def dphi(r, a=a, g=g, slope=slope):
            return -(_erfc(a * r) / (r * r) + g * np.exp(-a * a * r * r) / r) + slope

        out["dsf%g" % a] = (phi, dphi, -g - eR / R - slope * R)
    return out


def system_from_openmm(pdb_path):
    """Charges (e) and the excluded pairs (i < j, 1-2/1-3/1-4) from amber96."""
    import openmm
    import openmm.app as app
    # protmin ends a chain at a break (OXT on the last residue) without a TER
    # record; OpenMM would bond across it.
    lines = []
    with open(pdb_path) as f:
        for line in f:
            lines.append(line)
            if line.startswith(("ATOM", "HETATM")) and line[12:16].strip() == "OXT":
                lines.append("TER\n")
    with open(pdb_path, "w") as f:
        f.writelines(lines)
    pdb = app.PDBFile(pdb_path)
    system = app.ForceField("amber96.xml").createSystem(pdb.topology, nonbondedMethod=app.NoCutoff,
                                                         constraints=None, rigidWater=False)
    nb = next(f for f in system.getForces() if isinstance(f, openmm.NonbondedForce))
    q = np.array([nb.getParticleParameters(i)[0].value_in_unit(openmm.unit.elementary_charge)
                  for i in range(nb.getNumParticles())])
    excl = np.array([sorted(nb.getExceptionParameters(k)[:2]) for k in range(nb.getNumExceptions())], dtype=np.int64)
    xyz = np.array(pdb.positions.value_in_unit(openmm.unit.angstrom))
    return q, excl, xyz


def measure(x, q, excl, radii, dampings, widths):
    """All-pairs energy and forces of the pairs that count, and each form's with
    and without the excluded-pair and self terms: dict (name, R) -> (E, F)."""
    n = len(q)
    rmax = max(radii)
    e_all, f_all = 0.0, np.zeros((n, 3))
    tables = {R: forms(R, dampings, widths) for R in radii}
    acc = {(name, R): [0.0, np.zeros((n, 3))] for R in radii for name in tables[R]}
    for a in range(0, n, BLOCK):
        b = min(n, a + BLOCK)
        d = x[a:b, None, :] - x[None, :, :]                  # rows i, columns j: x_i - x_j
        r2 = np.einsum("ijk,ijk->ij", d, d)
        r2[np.arange(b - a), np.arange(a, b)] = np.inf       # no self pair
        rinv = 1.0 / np.sqrt(r2)
        qq = q[a:b, None] * q[None, :]
        e_all += 0.5 * np.sum(qq * rinv)
        f_all[a:b] += np.einsum("ij,ijk->ik", qq * rinv ** 3, d)
        i, j = np.nonzero(r2 < rmax * rmax)
        r, dd, qp = np.sqrt(r2[i, j]), d[i, j], qq[i, j]
        for R in radii:
            m = r < R
            rr, ii, dm, qm = r[m], i[m] + a, dd[m], qp[m]
            for name, (phi, dphi, _) in tables[R].items():
                slot = acc[(name, R)]
                slot[0] += 0.5 * np.sum(qm * phi(rr))
                w = -qm * dphi(rr) / rr                      # force on i along x_i - x_j
                for k in range(3):
                    slot[1][:, k] += np.bincount(ii, weights=w * dm[:, k], minlength=n)
        del d, r2, rinv, qq
    # The excluded pairs were summed as if they counted: take them out of every sum.
    i, j = excl[:, 0], excl[:, 1]
    d = x[i] - x[j]
    r = np.sqrt(np.einsum("ij,ij->i", d, d))
    qq = q[i] * q[j]

    e_all -= np.sum(qq / r)
    w = qq / r ** 3
    np.add.at(f_all, i, -w[:, None] * d)
    np.add.at(f_all, j, w[:, None] * d)
    out = {("all", 0): (COULOMB * e_all, COULOMB * f_all)}
    for R in radii:
        m = r < R
        im, jm, dm, rm, qm = i[m], j[m], d[m], r[m], qq[m]
        for name, (phi, dphi, phi0) in tables[R].items():
            e, f = acc[(name, R)]
            e = e - np.sum(qm * phi(rm))
            w = -qm * dphi(rm) / rm
            f = f.copy()
            np.add.at(f, im, -w[:, None] * dm)
            np.add.at(f, jm, w[:, None] * dm)
            out[(name, R)] = (COULOMB * e, COULOMB * f)
            # +x: the excluded pairs within R as qq (phi - 1/r), and the charges' own term.
            ex = np.sum(qm * (phi(rm) - 1 / rm)) + 0.5 * phi0 * np.sum(q * q)
            w = -qm * (dphi(rm) + 1 / rm ** 2) / rm
            fx = f.copy()
            np.add.at(fx, im, w[:, None] * dm)
            np.add.at(fx, jm, -w[:, None] * dm)
            out[(name + "+x", R)] = (COULOMB * (e + ex), COULOMB * fx)
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--radii", default="10,12,16")
    p.add_argument("--dampings", default="0.1,0.15,0.2")
    p.add_argument("--widths", default="2,4,6", help="switch widths (A) of spsw and fsw")
    p.add_argument("--steps", type=int, default=200, help="LBFGS steps with all pairs from A to B")
    p.add_argument("structures", nargs="+")
    a = p.parse_args()
    radii = [float(v) for v in a.radii.split(",")]
    dampings = [float(v) for v in a.dampings.split(",")]
    widths = [float(v) for v in a.widths.split(",")]
    for path in a.structures:
        name = os.path.basename(path)
        s = protmin.Structure(path)
        xa = s.coordinates
        whole = s.energies()
        cut_elec = {}
        for R in radii:
            s.cutoff = R
            cut_elec[R] = s.energies()["elec"]
        s.cutoff = 0
        with tempfile.TemporaryDirectory() as tmp:
            pdb = os.path.join(tmp, "a.pdb")
            s.write(pdb)
            q, excl, xo = system_from_openmm(pdb)
        if len(q) != s.atom_count or np.max(np.abs(xo - xa)) > 1e-3:
            sys.exit("%s: OpenMM's atoms are not protmin's (count or order)" % name)
        t0 = time.time()
        s.minimize(methods=["LBFGS"], steps=[a.steps], tolerance=0.0)
        xb = s.coordinates
        t_min = time.time() - t0
        t0 = time.time()
        ma, mb = measure(xa, q, excl, radii, dampings, widths), measure(xb, q, excl, radii, dampings, widths)
        t_sum = time.time() - t0
        ea, fa = ma[("all", 0)]
        eb, fb = mb[("all", 0)]
        print("## %s: %d atoms, net charge %+.2f e, excluded pairs %d; minimisation %.0f s, sums %.0f s"
              % (name, len(q), q.sum(), len(excl), t_min, t_sum))
        # protmin's elec is the pairs that count (its elec14 the 1-4 pairs apart).
        print("check: all-pairs elec protmin %.3f here %.3f" % (whole["elec"], ea))
        for R in radii:
            same = [k[0] for k in ma if k[1] == R and abs(ma[k][0] - cut_elec[R]) < 1e-6 * abs(ea)]
            print("check: R %g elec protmin %.3f, the form here that gives it: %s"
                  % (R, cut_elec[R], ", ".join(same) or "none"))
        total = abs(whole["total"])
        de_all = eb - ea
        frms_a = math.sqrt(np.mean(np.sum(fa * fa, axis=1)))
        frms_b = math.sqrt(np.mean(np.sum(fb * fb, axis=1)))
        print("A: elec %.1f, TOTAL %.1f, RMS elec force %.2f; B: elec %.1f, RMS elec force %.2f; "
              "elec E(B)-E(A) %.2f kcal/mol" % (ea, whole["total"], frms_a, eb, frms_b, de_all))
        print("| R | form | dE | dE/elec % | dE/TOTAL % | F rms A | F max A | F rms B | F max B | d(dE) | d(dE)/dE % |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        for R in radii:
            for key in sorted(k for k in ma if k[1] == R):
                e1, f1 = ma[key]
                e2, f2 = mb[key]
                err_a = np.sqrt(np.sum((f1 - fa) ** 2, axis=1))
                err_b = np.sqrt(np.sum((f2 - fb) ** 2, axis=1))
                dd = (e2 - e1) - de_all
                print("| %g | %s | %+.1f | %+.2f | %+.2f | %.3f | %.2f | %.3f | %.2f | %+.2f | %+.1f |" % (
                    R, key[0], e1 - ea, 100 * (e1 - ea) / abs(ea), 100 * (e1 - ea) / total,
                    math.sqrt(np.mean(err_a ** 2)) / frms_a, err_a.max() / frms_a,
                    math.sqrt(np.mean(err_b ** 2)) / frms_b, err_b.max() / frms_b,
                    dd, 100 * dd / abs(de_all)))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
