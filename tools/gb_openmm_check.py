#!/usr/bin/python3
"""Independent check of protmin's generalized-Born (OBC II) and ACE energies.

For each structure, bench_gb --dump prints the charges, radii, screening factors
and coordinates protmin gives the term, and protmin's two energies; the same
atoms go into OpenMM's GBSAOBCForce (Reference platform, double precision, no
cut-off) with the surface term on and off. Not part of CI: it needs OpenMM
(Debian: apt-get install python3-simtk libopenmm-plugins; run with the system
/usr/bin/python3).

protmin's Coulomb constant is 332.0 kcal A/(mol e^2); OpenMM's is 138.935456
kJ nm/(mol e^2) = 332.0637 kcal A/(mol e^2). The polarisation energy is linear in
it, so OpenMM's is scaled by their ratio (measured below on a lone ion, so that
the check does not depend on the figure quoted here).

With --time, also times one energy-and-forces evaluation of the same force on
OpenMM's CPU platform with one thread (best of five), to set beside bench_gb's
one-thread gb_eg.

Usage: tools/gb_openmm_check.py [--bench-gb build/bench_gb] [--time] [structure.pdb ...]
"""
import argparse
import os
import subprocess
import sys
import time

import openmm as mm
import openmm.unit as unit

KJ_PER_KCAL = 4.184
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULTS = [
    os.path.join(ROOT, "tests/data/trpcage.pdb"),
    os.path.join(ROOT, "tests/data/ubiquitin.pdb"),
    os.path.join(ROOT, "tests/data/bpti.pdb"),
    os.path.join(ROOT, "bench/data/mtase5k.pdb"),
]
# ACE defaults of OpenMM's GBSAOBCForce, and protmin's 0.0054 kcal/mol/A^2 in its units.
SURFACE_KJ_NM2 = 0.0054 * KJ_PER_KCAL * 100.0


def read_dump(bench, path):
    out = subprocess.run([bench, "--dump", path], check=True, capture_output=True, text=True).stdout
    atoms, info = [], {}
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        fields = line.split()
        if fields[0].isdigit():
            atoms.append([float(v) for v in fields[1:]])
        else:
            info[fields[0]] = [float(v) for v in fields[1:]]
    return atoms, info


def gbsa_system(atoms, solvent, surface):
    system = mm.System()
    force = mm.GBSAOBCForce()
    force.setNonbondedMethod(mm.GBSAOBCForce.NoCutoff)
    force.setSoluteDielectric(1.0)
    force.setSolventDielectric(solvent)
    force.setSurfaceAreaEnergy(surface)
    positions = []
    for q, radius, screen, x, y, z in (a[:6] for a in atoms):
        system.addParticle(1.0)
        force.addParticle(q, radius / 10.0, screen)
        positions.append(mm.Vec3(x, y, z) / 10.0)
    system.addForce(force)
    return system, positions


def openmm_cpu_time(atoms, solvent):
    """Seconds of one energy-and-forces evaluation on the CPU platform, one thread."""
    system, positions = gbsa_system(atoms, solvent, SURFACE_KJ_NM2)
    context = mm.Context(system, mm.VerletIntegrator(1.0), mm.Platform.getPlatformByName("CPU"), {"Threads": "1"})
    context.setPositions(positions)
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        context.getState(getEnergy=True, getForces=True)
        best = min(best, time.perf_counter() - start)
    return best


def openmm_energy(atoms, solvent, surface, forces=None):
    """kcal/mol of GBSAOBCForce for atoms (charge, radius A, screen, x, y, z A, ...);
    the gradient (kcal/mol/A, per atom) is appended to forces when given."""
    system, positions = gbsa_system(atoms, solvent, surface)
    context = mm.Context(system, mm.VerletIntegrator(1.0), mm.Platform.getPlatformByName("Reference"))
    context.setPositions(positions)
    state = context.getState(getEnergy=True, getForces=forces is not None)
    if forces is not None:
        per_nm = unit.kilojoule_per_mole / unit.nanometer
        forces.extend([-c / (10.0 * KJ_PER_KCAL) for c in f.value_in_unit(per_nm)]
                      for f in state.getForces())
    return state.getPotentialEnergy().value_in_unit(unit.kilojoule_per_mole) / KJ_PER_KCAL


def openmm_coulomb(offset):
    """OpenMM's Coulomb constant in kcal A/(mol e^2), from the Born energy of a lone
    unit ion: -(1/2) k (1 - 1/eps) / (radius - offset)."""
    radius, eps = 2.0, 78.5
    e = openmm_energy([[1.0, radius, 0.8, 0.0, 0.0, 0.0]], eps, 0.0)
    return -2.0 * e * (radius - offset) / (1.0 - 1.0 / eps)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench-gb", default=os.path.join(ROOT, "build/bench_gb"))
    parser.add_argument("--time", action="store_true", help="time the CPU platform on one thread too")
    parser.add_argument("structures", nargs="*", default=DEFAULTS)
    args = parser.parse_args()

    print(f"OpenMM {mm.__version__}, Reference platform")
    worst = worst_gradient = 0.0
    coulomb_omm = None
    for path in args.structures:
        atoms, info = read_dump(args.bench_gb, path)
        gb, sa = info["energy"]
        solvent = info["solvent"][0]
        if coulomb_omm is None:
            coulomb_omm = openmm_coulomb(info["offset"][0])
            print(f"Coulomb constant: protmin {info['coulomb'][0]:.6f}, OpenMM {coulomb_omm:.6f} kcal A/(mol e^2)")
        scale = info["coulomb"][0] / coulomb_omm
        g_gb, g_all = [], []
        omm_gb = openmm_energy(atoms, solvent, 0.0, g_gb) * scale
        omm_sa = openmm_energy(atoms, solvent, SURFACE_KJ_NM2, g_all) - omm_gb / scale
        # The gradient: the polarisation part scaled like its energy, the surface part not.
        g_omm = [[s * scale + (t - s) for s, t in zip(a, b)] for a, b in zip(g_gb, g_all)]
        g_size = max(abs(c) for a in atoms for c in a[6:9])
        g_rel = max(abs(c - d) for a, o in zip(atoms, g_omm) for c, d in zip(a[6:9], o)) / g_size
        total, omm_total = gb + sa, omm_gb + omm_sa
        rel = abs(total - omm_total) / abs(omm_total)
        worst = max(worst, rel)
        print(f"{os.path.basename(path):16s} {len(atoms):6d} atoms  gb {gb:14.6f} / {omm_gb:14.6f}  "
              f"sa {sa:10.6f} / {omm_sa:10.6f}  total rel diff {rel:.2e}  "
              f"(gb {abs(gb - omm_gb) / abs(omm_gb):.1e}, sa {abs(sa - omm_sa) / abs(omm_sa):.1e}); "
              f"gradient max diff / max {g_rel:.1e}")
        worst_gradient = max(worst_gradient, g_rel)
        if args.time:
            print(f"{'':16s} OpenMM CPU platform, 1 thread: {1e3 * openmm_cpu_time(atoms, solvent):.1f} ms "
                  f"per energy and forces")
    print(f"worst relative difference of the total: {worst:.2e} (target 1e-5); "
          f"of the gradient (max component difference over largest component): {worst_gradient:.2e}")
    return 0 if worst <= 1e-5 and worst_gradient <= 1e-5 else 1


if __name__ == "__main__":
    sys.exit(main())
