#!/usr/bin/python3
"""Times protmin's 12 A cut-off path against GROMACS and OpenMM on the same system.

The structure is bench/data/mtase5k.pdb or a synthetic complex of its copies
(bench/make_complex.py). The chain's AMBER parm94 topology comes from GROMACS's
pdb2gmx through tools/amber_oracle.py; the complex is that molecule repeated, with
each copy's coordinates taken from the file. All three programs then see the same
atoms, parameters and cut-off form: van der Waals switched off from 10 to 12 A,
reaction-field electrostatics with an infinite outer dielectric, one thread.

    python3 tools/cutoff_compare.py COMPLEX.pdb [--protmin build/protmin]
        [--steps 500] [--evals 20] [--skip gromacs_d,openmm]

Printed, per program: one energy-and-gradient evaluation (CPU time; GROMACS: the
difference of steepest-descent runs of --steps and --evals steps over the
difference of their evaluations, so start-up drops out and neighbour searching
counts as in a minimisation; OpenMM: the coordinates set again before each, so
its list is rebuilt each time) and a whole minimisation of
--steps iterations (GROMACS steepest descent, OpenMM's L-BFGS, protmin's default
L-BFGS through the option form with --protocol free -t 0), with CPU and wall time.
Developer tool: no test runs it and CI needs neither package.
"""

import argparse
import io
import os
import resource
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import amber_oracle as oracle  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEMPLATE = os.path.join(ROOT, "bench", "data", "mtase5k.pdb")

MDP = """integrator = steep
nsteps = {steps}
emtol = 0
cutoff-scheme = Verlet
nstlist = 10
pbc = xyz
coulombtype = Reaction-Field
epsilon-rf = 0
rcoulomb = 1.2
vdwtype = Cut-off
vdw-modifier = Potential-switch
rvdw-switch = 1.0
rvdw = 1.2
DispCorr = no
nstenergy = 0
nstlog = 0
"""


def child_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def file_coordinates(path):
    xyz = []
    with open(path) as handle:
        for line in handle:
            if line.startswith("ATOM"):
                xyz.append(tuple(float(line[c:c + 8]) for c in (30, 38, 46)))
    return xyz


def gromacs_system(pdb, gmx, workdir):
    """conf.gro and topol.top of the complex in workdir; returns (atoms, box nm)."""
    out = io.StringIO()
    oracle.gromacs_energy(TEMPLATE, gmx, workdir, False, False, out)
    template = [a.xyz for res in oracle.read_chain(TEMPLATE) for a in res]
    placed = oracle.read_gmx_pdb(os.path.join(workdir, "conf.pdb"))
    # GROMACS's atom order as indices into the template's records.
    index = {}
    for k, xyz in enumerate(template):
        index.setdefault(tuple(round(c, 3) for c in xyz), k)
    order = [index[tuple(round(c, 3) for c in xyz)] for _, _, _, xyz in placed]
    xyz = file_coordinates(pdb)
    n = len(template)
    if len(xyz) % n != 0:
        raise SystemExit("%s is not made of whole copies of %s" % (pdb, TEMPLATE))
    copies = len(xyz) // n
    lo = [min(p[k] for p in xyz) for k in range(3)]
    hi = [max(p[k] for p in xyz) for k in range(3)]
    box = [(h - l) / 10.0 + 3.0 for h, l in zip(hi, lo)]  # no pair meets an image within 1.2 nm
    with open(os.path.join(workdir, "conf.gro"), "w") as handle:
        handle.write("complex\n%d\n" % (copies * n))
        serial = 0
        for c in range(copies):
            for g, (name, resname, resnr, _) in enumerate(placed):
                p = xyz[c * n + order[g]]
                serial += 1
                handle.write("%5d%-5s%5s%5d%8.3f%8.3f%8.3f\n" % (
                    resnr % 100000, resname[:5], name[:5], serial % 100000,
                    (p[0] - lo[0]) / 10.0 + 1.5, (p[1] - lo[1]) / 10.0 + 1.5, (p[2] - lo[2]) / 10.0 + 1.5))
        handle.write("%10.5f%10.5f%10.5f\n" % tuple(box))
    with open(os.path.join(workdir, "topol.top")) as handle:
        lines = handle.readlines()
    last = max(i for i, l in enumerate(lines) if l.strip() and not l.startswith(";"))
    fields = lines[last].split()
    lines[last] = "%s %d\n" % (fields[0], copies)
    with open(os.path.join(workdir, "topol.top"), "w") as handle:
        handle.writelines(lines)
    return copies * n, box


def gromacs_times(gmx, workdir, steps, label):
    with open(os.path.join(workdir, "cut.mdp"), "w") as handle:
        handle.write(MDP.format(steps=steps))
    tpr = "cut_%s_%d.tpr" % (label, steps)
    oracle.run([gmx, "grompp", "-f", "cut.mdp", "-c", "conf.gro", "-p", "topol.top", "-o", tpr,
                "-maxwarn", "10"], workdir)
    wall, cpu = oracle.mdrun(gmx, workdir, io.StringIO(), tpr=tpr, deffnm="cut_%s_%d" % (label, steps))
    return wall, cpu


def openmm_times(workdir, gmx, evals, steps):
    import openmm as mm
    import openmm.app as app
    import openmm.unit as unit
    gro = app.GromacsGroFile(os.path.join(workdir, "conf.gro"))
    top = app.GromacsTopFile(os.path.join(workdir, "topol.top"), includeDir=oracle.gmx_topdir(gmx))
    system = top.createSystem(nonbondedMethod=app.CutoffNonPeriodic, nonbondedCutoff=1.2 * unit.nanometer)
    for force in system.getForces():
        if isinstance(force, mm.NonbondedForce):
            force.setReactionFieldDielectric(1e10)
            force.setUseSwitchingFunction(True)
            force.setSwitchingDistance(1.0 * unit.nanometer)
    platform = mm.Platform.getPlatformByName("CPU")
    context = mm.Context(system, mm.VerletIntegrator(0.001), platform, {"Threads": "1"})
    context.setPositions(gro.positions)
    context.getState(getEnergy=True, getForces=True)
    best = 1e300
    for _ in range(evals):
        start = time.process_time()
        context.setPositions(gro.positions)  # the list is rebuilt as after a step
        context.getState(getEnergy=True, getForces=True)
        best = min(best, time.process_time() - start)
    context.setPositions(gro.positions)
    start, wall = time.process_time(), time.monotonic()
    mm.LocalEnergyMinimizer.minimize(context, 1e-10, steps)
    return best, time.process_time() - start, time.monotonic() - wall


def protmin_run(binary, pdb, steps):
    with tempfile.TemporaryDirectory() as scratch:
        start, wall = child_cpu(), time.monotonic()
        subprocess.run([binary, "--threads", "1", "--cutoff", "12", "--protocol", "free", "-t", "0", "-n", str(steps),
                        "-o", os.path.join(scratch, "out.pdb"), pdb], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, PROTMIN_DATA=os.environ.get("PROTMIN_DATA", os.path.join(ROOT, "dat"))))
        return child_cpu() - start, time.monotonic() - wall


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("pdb")
    p.add_argument("--protmin")
    p.add_argument("--steps", type=int, default=500)
    p.add_argument("--evals", type=int, default=20)
    p.add_argument("--skip", default="")
    a = p.parse_args()
    skip = set(a.skip.split(","))
    print("machine: %s" % oracle.cpu_model())
    with tempfile.TemporaryDirectory() as workdir:
        atoms, box = gromacs_system(os.path.abspath(a.pdb), "gmx_d", workdir)
        print("%s: %d atoms, box %.1f x %.1f x %.1f nm, cut-off 1.2 nm, one thread" % (a.pdb, atoms, *box))
        for gmx in ("gmx", "gmx_d"):
            if gmx in skip:
                continue
            _, cpu = gromacs_times(gmx, workdir, a.evals, gmx)
            wall, cpu_run = gromacs_times(gmx, workdir, a.steps, gmx)
            print("GROMACS %-6s (%s): %.2f ms per evaluation; steepest descent %d steps: %.2f s CPU, %.2f s wall"
                  % (gmx, "double" if gmx.endswith("_d") else "mixed",
                     1e3 * (cpu_run - cpu) / max(1, a.steps - a.evals), a.steps, cpu_run, wall))
        if "openmm" not in skip:
            per, cpu, wall = openmm_times(workdir, "gmx", a.evals, a.steps)
            print("OpenMM CPU platform: %.2f ms per evaluation; L-BFGS %d iterations: %.2f s CPU, %.2f s wall"
                  % (1e3 * per, a.steps, cpu, wall))
    if a.protmin:
        cpu, wall = protmin_run(a.protmin, a.pdb, a.steps)
        print("protmin: L-BFGS %d iterations (option form, whole run): %.2f s CPU, %.2f s wall"
              % (a.steps, cpu, wall))


if __name__ == "__main__":
    main()
