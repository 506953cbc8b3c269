#!/usr/bin/env python3
"""Independent AMBER parm94 energy oracle for protmin, computed with GROMACS.

Evaluates the AMBER parm94 energy of one protein chain of a PDB file with GROMACS
(Debian package `gromacs`, 2022; force field amber94.ff) and prints it in
protmin's categories and units (kcal/mol): TOTAL, Bond, Angle, Dihedral, Improper,
vdW, vdW 1_4, Electrostatic, Electrostatic1_4.  With `--protmin BINARY` it also runs
protmin once on the same file (in a scratch directory) and prints its initial
report beside the GROMACS figures with the difference per term.

Usage:
    apt-get install -y gromacs          # once, as root (developer machines only)
    python3 tools/amber_oracle.py FILE.pdb [--protmin build/protmin] [--keep DIR]
                                  [--check-pairs] [--list-impropers] [--gmx gmx_d]
                                  [--steep N]

This is a developer tool: no test calls it and CI does not need GROMACS.

What it does, so that both programs see the same system:
  * reads the ATOM records up to the first TER, as protmin does (a leading digit of
    an atom name moves to the end: 1HB is HB1);
  * keeps every coordinate and every hydrogen: atom names are translated to the
    names of the GROMACS residue entries (HB2/HB3 -> HB2/HB1 and the like, ILE
    CD1/HD11.. -> CD/HD1.., N-terminal H -> H1, C-terminal OXT/O -> OC1/OC2) and
    pdb2gmx runs without -ignh; afterwards every atom of its output is matched back
    to its input atom and the coordinates are compared, so a rebuilt, added or
    moved atom stops the run;
  * termini are chosen explicitly: the first residue is written under its NH3+
    entry of amber94.ff (NALA, NMET, ...), the last under its COO- entry (CALA,
    ...); amber94.ff has no terminus database, so pdb2gmx adds nothing to them.
    Caps (ACE first, NME or NH2 last, ATOM or HETATM records) take their own
    entries (ACE, NME, NHE) and leave the residue beside them an inner one;
  * histidines are named by the ring hydrogens present: HD1 -> HID, HE2 -> HIE,
    both -> HIP (a given HID/HIE/HIP name that contradicts them is overridden,
    with a note);
  * disulfides: two cysteines without HG whose SG atoms are within 2.5 A are
    bonded (CYX).  The pairs are detected here; only those residues are named CYX
    and a specbond.dat in the scratch directory lets pdb2gmx link CYX SG atoms from
    0 to 2.5 A (pdb2gmx accepts 0.9-1.1 times a listed length, so several lengths
    are listed).  The SG-SG bonds of the resulting topology are checked against
    the detected pairs;
  * no cut-off: a cubic box several times the size of the molecule, pbc=xyz,
    Verlet lists with rlist = rcoulomb = rvdw longer than the largest interatomic
    distance, coulombtype = Cut-off with coulomb-modifier = None (GROMACS then uses
    its reaction-field kernel with k_rf = c_rf = 0, i.e. plain Coulomb, and no
    correction on excluded pairs), vdwtype = Cut-off with vdw-modifier = None
    (plain 12-6), DispCorr = no.  `--check-pairs` recomputes vdW and Electrostatic
    as direct sums over all non-excluded pairs from GROMACS's processed topology
    and compares them with mdrun's LJ (SR) and Coulomb (SR);
  * one evaluation (integrator md, nsteps 0) with the double-precision mdrun
    (gmx_d) when installed, else the mixed-precision gmx (said in the output).

Mapping of the GROMACS terms to protmin's categories:
    Bond  <- Bond               Angle <- Angle
    Dihedral <- Proper Dih.     Improper <- Improper Dih. + Per. Imp. Dih.
    vdW <- LJ (SR)              vdW 1_4 <- LJ-14
    Electrostatic <- Coulomb (SR) x 332.0 / (138.935458 x 10 / 4.184)
    Electrostatic1_4 <- Coulomb-14 x the same factor x (1/1.2) / fudgeQQ
GROMACS's Coulomb constant is 138.935458 kJ mol^-1 nm e^-2 = 332.0637 kcal mol^-1
A e^-2; protmin uses 332.0, so the electrostatic terms are rescaled after the run
(epsilon-r stays 1).  amber94.ff gives fudgeQQ = 0.8333; protmin scales 1-4
electrostatics by exactly 1/1.2, so Coulomb-14 is rescaled by 0.833333.../0.8333.
fudgeLJ is 0.5 in both.  Energies are converted with 4.184 kJ per kcal.

The output also gives, for the Improper category, the sum of the impropers as
GROMACS orders their atoms and the least and greatest sum over the orders of the
three outer atoms of each term (centre kept third); `--list-impropers` lists every
term.  Away from planarity an improper's value depends on that order, so a program
that orders the outer atoms otherwise differs slightly in this category only.

`--steep N` then minimizes the same system with GROMACS's steepest descent
(integrator steep, nsteps N, emtol 0 so that all N steps run unless the step
length falls to machine precision, emstep default 0.01 nm), same box and no
cut-off, one thread.  protmin's electrostatics are put inside the run rather than
rescaled afterwards, since they shape the path: epsilon-r = 332.0637.../332.0
(GROMACS divides the Coulomb-14 term by it too) and fudgeQQ = 1/1.2 exactly in a
copy of the processed topology (sd.top).  The first energy frame must equal the
single evaluation term by term.  Printed: initial and final terms in protmin's
categories, the steps GROMACS reports (energy evaluations, the initial one
included; nsteps N gives N + 1) and how many were accepted, the final maximum
force, mdrun's wall and CPU times and the load average.  The final energies are
those of the last accepted step, read from sd.edr; with --keep the final
coordinates are in sd.gro.

Exit status: 0 on success, 1 on any failure (a message says what).
"""

import argparse
import math
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

KJ_PER_KCAL = 4.184
PROTMIN_COULOMB = 332.0          # kcal mol^-1 A e^-2
# GROMACS 2022's ONE_4PI_EPS0 (kJ mol^-1 nm e^-2), from the CODATA 2018 constants it
# is built from: 138.93545764...
GMX_COULOMB = (1.602176634e-19 ** 2 * 6.02214076e23
               / (4.0 * math.pi * 8.8541878128e-12)) * 1e6
PROTMIN_SCALE_QQ14 = 1.0 / 1.2
DISULFIDE_MAX = 2.5              # A, SG-SG
TERMS = ["TOTAL", "Bond", "Angle", "Dihedral", "Improper", "vdW", "vdW 1_4",
         "Electrostatic", "Electrostatic1_4"]


class OracleError(Exception):
    pass


# ----------------------------------------------------------------------------- input

class Atom:
    def __init__(self, serial, name, resname, chain, resseq, icode, xyz):
        self.serial = serial
        self.name = name
        self.resname = resname
        self.chain = chain
        self.resseq = resseq
        self.icode = icode
        self.xyz = xyz
        self.gmx_name = None


def normalise_name(name):
    name = name.strip()
    if name and name[0].isdigit():
        name = name[1:] + name[0]
    return name


def read_chain(path):
    """ATOM records up to the first TER, grouped into residues (lists of atoms)."""
    atoms = []
    with open(path, "r", errors="replace") as handle:
        for line in handle:
            record = line[:6].strip()
            if record == "TER":
                break
            if record != "ATOM" and not (record == "HETATM" and line[17:20].strip() in CAPS):
                continue
            line = line.rstrip("\r\n")
            try:
                atoms.append(Atom(int(line[6:11]), normalise_name(line[12:16]),
                                  line[17:20].strip(), line[21:22], int(line[22:26]),
                                  line[26:27], tuple(float(line[c:c + 8]) for c in (30, 38, 46))))
            except ValueError:
                raise OracleError("unreadable ATOM record: %r" % line)
    if not atoms:
        raise OracleError("no ATOM record in %s" % path)
    residues = []
    key = None
    for atom in atoms:
        k = (atom.chain, atom.resseq, atom.icode)
        if k != key:
            residues.append([])
            key = k
        residues[-1].append(atom)
    return residues


def distance(a, b):
    return math.sqrt(sum((p - q) ** 2 for p, q in zip(a, b)))


# --------------------------------------------------------------- GROMACS residue entries

def gmx_topdir(gmx):
    env = os.environ.get("GMXDATA")
    candidates = [os.path.join(env, "top")] if env else []
    candidates.append("/usr/share/gromacs/top")
    exe = shutil.which(gmx)
    if exe:
        candidates.append(os.path.join(os.path.dirname(os.path.realpath(exe)), "..", "share", "gromacs", "top"))
    for c in candidates:
        if os.path.isfile(os.path.join(c, "amber94.ff", "aminoacids.rtp")):
            return os.path.normpath(c)
    raise OracleError("amber94.ff not found (is the gromacs package installed?)")


def read_rtp_atoms(path):
    """Residue entry name -> list of atom names, from an .rtp file."""
    entries = {}
    current = None
    section = None
    with open(path) as handle:
        for raw in handle:
            line = raw.split(";")[0].strip()
            if not line:
                continue
            m = re.match(r"^\[\s*(\S+)\s*\]$", line)
            if m:
                word = m.group(1)
                if raw.startswith("["):
                    current = word
                    entries.setdefault(current, [])
                    section = None
                else:
                    section = word
                continue
            if current and section == "atoms":
                entries[current].append(line.split()[0])
    return entries


def residue_entry(residue, index, count, disulfide_residues, notes):
    """The amber94.ff residue entry for one input residue, termini included."""
    names = {a.name for a in residue}
    resname = residue[0].resname
    base = resname
    label = "%s%d" % (resname, residue[0].resseq)
    if resname in ("HIS", "HID", "HIE", "HIP"):
        hd1, he2 = "HD1" in names, "HE2" in names
        base = "HIP" if hd1 and he2 else "HIE" if he2 else "HID"
        if resname != "HIS" and resname != base:
            notes.append("%s: ring hydrogens say %s; using %s" % (label, base, base))
    elif resname in ("CYS", "CYX", "CYM"):
        if index in disulfide_residues:
            base = "CYX"
        elif "HG" in names:
            base = "CYS"
        else:
            base = resname if resname != "CYS" else "CYX"
            notes.append("%s: no HG and no SG partner within %.1f A; using %s without a bond"
                         % (label, DISULFIDE_MAX, base))
    if resname in CAPS:
        return CAPS[resname]
    if count > 1 and index == 0:
        return "N" + base
    if count > 1 and index == count - 1:
        return "C" + base
    return base


# Chain-end caps and their amber94.ff entries; the residue beside a cap is an inner
# residue. amber94.ff calls the amide cap's hydrogens H1/H2 (PDB NH2: HN1/HN2).
CAPS = {"ACE": "ACE", "NME": "NME", "NH2": "NHE"}
CAP_NAMES = {"NHE": {"HN1": "H1", "HN2": "H2"}}


def map_atom_names(residue, entry, rtp_atoms, index, count):
    """Give every input atom the name it has in the GROMACS entry; fail if one has none."""
    if entry not in rtp_atoms:
        raise OracleError("residue %s%d: amber94.ff has no entry %s"
                          % (residue[0].resname, residue[0].resseq, entry))
    wanted = set(rtp_atoms[entry])
    given = [a.name for a in residue]
    fixed = {}
    if entry.endswith("ILE"):
        fixed.update({"CD1": "CD", "HD11": "HD1", "HD12": "HD2", "HD13": "HD3"})
    fixed.update(CAP_NAMES.get(entry, {}))
    if entry.startswith("N") and entry not in CAPS.values() and "H" in given and "H1" not in given:
        fixed["H"] = "H1"
    if entry.startswith("C") and entry[1:] in rtp_atoms:
        fixed.update({"OXT": "OC1", "O": "OC2"})
    for atom in residue:
        name = fixed.get(atom.name, atom.name)
        if name not in wanted and name.endswith("3") and name[:-1] + "1" in wanted \
                and name[:-1] + "3" not in wanted and name[:-1] + "1" not in given:
            name = name[:-1] + "1"        # methylene pair 2/3 -> 2/1
        if name not in wanted:
            raise OracleError("residue %s%d: atom %s has no counterpart in amber94.ff entry %s"
                              % (atom.resname, atom.resseq, atom.name, entry))
        atom.gmx_name = name
    used = [a.gmx_name for a in residue]
    if len(set(used)) != len(used):
        raise OracleError("residue %s%d: atom names collide after translation: %s"
                          % (residue[0].resname, residue[0].resseq, " ".join(given)))
    missing = wanted - set(used)
    if missing:
        raise OracleError("residue %s%d (%s): atoms missing from the input: %s (pdb2gmx would build them)"
                          % (residue[0].resname, residue[0].resseq, entry, " ".join(sorted(missing))))


def find_disulfides(residues):
    """Pairs of residue indices: cysteines without HG whose SG atoms are within 2.5 A."""
    sg = {}
    for i, res in enumerate(residues):
        names = {a.name: a for a in res}
        if res[0].resname in ("CYS", "CYX", "CYM") and "SG" in names and "HG" not in names:
            sg[i] = names["SG"].xyz
    pairs = []
    keys = sorted(sg)
    for n, i in enumerate(keys):
        for j in keys[n + 1:]:
            if distance(sg[i], sg[j]) <= DISULFIDE_MAX:
                pairs.append((i, j))
    return pairs


def pdb_line(serial, name, resname, resseq, xyz):
    shown = name if len(name) == 4 else " " + name
    return "ATOM  %5d %-4s %-4s %4d    %8.3f%8.3f%8.3f  1.00  0.00\n" % (
        serial % 100000, shown, resname, resseq, xyz[0], xyz[1], xyz[2])


def specbond_lines():
    """CYX SG - CYX SG at any distance up to 2.5 A, given pdb2gmx's 0.9-1.1 window."""
    lines = []
    length = DISULFIDE_MAX / 10.0 / 1.1
    while length * 1.1 > 0.05:
        lines.append("CYX\tSG\t1\tCYX\tSG\t1\t%.6f\tCYX\tCYX\n" % length)
        length *= 0.9 / 1.1 * 1.0001
    return lines


# ---------------------------------------------------------------------- running GROMACS

def run(cmd, cwd, stdin="", env=None, check=True):
    proc = subprocess.run(cmd, cwd=cwd, input=stdin, capture_output=True, text=True, env=env)
    if proc.returncode != 0 and not check:
        return None
    if proc.returncode != 0:
        sys.stderr.write(proc.stdout[-4000:] + proc.stderr[-4000:])
        raise OracleError("command failed (%d): %s" % (proc.returncode, " ".join(cmd)))
    return proc.stdout + proc.stderr


# Debian's GROMACS is built to read time stamps with the rdtscp instruction and mdrun
# refuses to start when CPUID does not announce it, as on some virtual machines that
# execute rdtscp all the same.  Then mdrun runs with a small preloaded library that
# lowers the detected CPU support level to "name only", which makes GROMACS skip
# that check (with a warning).  Nothing that enters the energies changes.
RDTSCP_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
typedef void *(*detect_fn)(void *);
/* gmx::CpuInfo::detect(): returns a CpuInfo (through the hidden result pointer)
   whose first member is its SupportLevel {None, Name, Features, LogicalProcessorInfo}. */
void *_ZN3gmx7CpuInfo6detectEv(void *result)
{
    detect_fn real = (detect_fn)dlsym(RTLD_NEXT, "_ZN3gmx7CpuInfo6detectEv");
    void *r = real(result);
    int *level = (int *)result;
    if (*level == 2 || *level == 3) *level = 1;
    return r;
}
"""


def clocks():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return time.monotonic(), usage.ru_utime + usage.ru_stime


def elapsed_since(start):
    now = clocks()
    return now[0] - start[0], now[1] - start[1]


def mdrun(gmx, workdir, out, tpr="run.tpr", deffnm="ener"):
    """Run mdrun on one thread; return its wall and CPU (user + system) times in
    seconds (the run itself, without a first attempt refused for want of rdtscp)."""
    cmd = [gmx, "mdrun", "-s", tpr, "-deffnm", deffnm, "-nt", "1", "-ntomp", "1", "-pin", "off"]
    shim = os.path.join(os.path.abspath(workdir), "rdtscp_shim.so")
    if os.path.isfile(shim):          # already found necessary in this directory
        start = clocks()
        run(cmd, workdir, env=dict(os.environ, LD_PRELOAD=shim))
        return elapsed_since(start)
    start = clocks()
    proc = subprocess.run(cmd, cwd=workdir, capture_output=True, text=True)
    if proc.returncode == 0:
        return elapsed_since(start)
    if "rdtscp" not in proc.stdout + proc.stderr:
        sys.stderr.write(proc.stdout[-4000:] + proc.stderr[-4000:])
        raise OracleError("command failed (%d): %s" % (proc.returncode, " ".join(cmd)))
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        raise OracleError("mdrun refuses this CPU (no rdtscp in CPUID) and no C compiler is "
                          "installed to build the workaround")
    with open(os.path.join(workdir, "rdtscp_shim.c"), "w") as handle:
        handle.write(RDTSCP_SHIM)
    run([cc, "-shared", "-fPIC", "-O2", "rdtscp_shim.c", "-o", "rdtscp_shim.so", "-ldl"], workdir)
    start = clocks()
    run(cmd, workdir, env=dict(os.environ, LD_PRELOAD=shim))
    elapsed = elapsed_since(start)
    out.write("  note: CPUID lacks rdtscp; mdrun ran with its CPU support level lowered "
              "(see RDTSCP_SHIM)\n")
    return elapsed


def read_gmx_pdb(path):
    atoms = []
    with open(path) as handle:
        for line in handle:
            if line.startswith("ATOM") or line.startswith("HETATM"):
                atoms.append((line[12:16].strip(), line[17:21].strip(), int(line[22:26]),
                              tuple(float(line[c:c + 8]) for c in (30, 38, 46))))
    return atoms


def parse_processed_top(path):
    """Atoms (type, charge, residue number, name), bonds, atom types and defaults of a
    processed (grompp -pp) single-molecule topology."""
    atomtypes, atoms, bonds, defaults = {}, [], [], None
    section = None
    molecules_seen = 0
    with open(path) as handle:
        for raw in handle:
            line = raw.split(";")[0].strip()
            if not line or line.startswith("#"):
                continue
            m = re.match(r"^\[\s*(\S+)\s*\]$", line)
            if m:
                section = m.group(1)
                if section == "moleculetype":
                    molecules_seen += 1
                continue
            f = line.split()
            if section == "defaults":
                defaults = f
            elif section == "atomtypes":
                # name [bonded type] [at.num] mass charge ptype sigma epsilon
                atomtypes[f[0]] = (float(f[-2]), float(f[-1]))
            elif section == "atoms" and molecules_seen == 1:
                atoms.append((f[1], float(f[6]), int(f[2]), f[4]))
            elif section == "bonds" and molecules_seen == 1:
                bonds.append((int(f[0]) - 1, int(f[1]) - 1))
    return defaults, atomtypes, atoms, bonds


def read_energy_frames(gmx, cwd, edr="ener.edr"):
    """Every frame of an energy file: a list of {term name: value (kJ/mol)}, via gmx
    energy (6 decimals)."""
    listing = run([gmx, "dump", "-e", edr], cwd)
    names = []
    for line in listing.splitlines():
        m = re.match(r"^\s*\d+\s+(.*?)\s+\(kJ/mol\)\s*$", line)
        if m:
            names.append(m.group(1))
        elif names and "Component" in line:
            break
    wanted = [n for n in names if not n.startswith("Vir-") and n != "Total Energy"]
    xvg = os.path.splitext(edr)[0] + "_energy.xvg"
    run([gmx, "energy", "-f", edr, "-o", xvg], cwd,
        stdin="".join(n.replace(" ", "-") + "\n" for n in wanted) + "\n")
    legends, frames = [], []
    with open(os.path.join(cwd, xvg)) as handle:
        for line in handle:
            m = re.match(r'^@ s\d+ legend "(.*)"', line)
            if m:
                legends.append(m.group(1))
            elif not line.startswith(("#", "@")) and line.strip():
                values = [float(v) for v in line.split()[1:]]
                if len(values) != len(legends):
                    raise OracleError("could not read the energies from gmx energy")
                frames.append(dict(zip(legends, values)))
    if not frames:
        raise OracleError("could not read the energies from gmx energy")
    return frames


def read_energies(gmx, cwd):
    """Term name -> value (kJ/mol) at step 0 of ener.edr."""
    return read_energy_frames(gmx, cwd)[0]


MDP = """\
integrator              = md
nsteps                  = 0
dt                      = 0.001
cutoff-scheme           = Verlet
nstlist                 = 1
pbc                     = xyz
verlet-buffer-tolerance = -1
rlist                   = {rc}
coulombtype             = Cut-off
coulomb-modifier        = None
rcoulomb                = {rc}
epsilon-r               = 1
vdwtype                 = Cut-off
vdw-modifier            = None
rvdw                    = {rc}
DispCorr                = no
constraints             = none
tcoupl                  = no
pcoupl                  = no
gen-vel                 = no
continuation            = yes
comm-mode               = None
nstcalcenergy           = 1
nstenergy               = 1
"""


def protmin_terms(raw, coul, coul14):
    """GROMACS terms (kJ/mol) -> protmin's categories (kcal/mol); the Coulomb terms are
    multiplied by coul (Coulomb (SR)) and coul14 (Coulomb-14)."""
    kcal = {
        "Bond": raw.get("Bond", 0.0) / KJ_PER_KCAL,
        "Angle": raw.get("Angle", 0.0) / KJ_PER_KCAL,
        "Dihedral": raw.get("Proper Dih.", 0.0) / KJ_PER_KCAL,
        "Improper": (raw.get("Improper Dih.", 0.0) + raw.get("Per. Imp. Dih.", 0.0)) / KJ_PER_KCAL,
        "vdW": raw.get("LJ (SR)", 0.0) / KJ_PER_KCAL,
        "vdW 1_4": raw.get("LJ-14", 0.0) / KJ_PER_KCAL,
        "Electrostatic": raw.get("Coulomb (SR)", 0.0) / KJ_PER_KCAL * coul,
        "Electrostatic1_4": raw.get("Coulomb-14", 0.0) / KJ_PER_KCAL * coul14,
    }
    kcal["TOTAL"] = sum(kcal[t] for t in TERMS[1:])
    mapped = {"Bond", "Angle", "Proper Dih.", "Improper Dih.", "Per. Imp. Dih.", "LJ (SR)", "LJ-14",
              "Coulomb (SR)", "Coulomb-14"}
    unmapped = {k: v for k, v in raw.items() if k not in mapped and k not in
                ("Potential", "Kinetic En.", "Total Energy", "Conserved En.", "Temperature",
                 "Pressure", "Pres. DC (bar)", "Constr. rmsd", "Disper. corr.")}
    for k, v in unmapped.items():
        if abs(v) > 1e-9:
            raise OracleError("GROMACS term %r = %g kJ/mol has no protmin category" % (k, v))
    return kcal


def gromacs_energy(pdb, gmx, workdir, check_pairs, list_impropers, out):
    residues = read_chain(pdb)
    count = len(residues)
    topdir = gmx_topdir(gmx)
    rtp_atoms = read_rtp_atoms(os.path.join(topdir, "amber94.ff", "aminoacids.rtp"))
    disulfides = find_disulfides(residues)
    in_disulfide = {i for pair in disulfides for i in pair}
    notes = []
    entries = []
    for i, res in enumerate(residues):
        entry = residue_entry(res, i, count, in_disulfide, notes)
        map_atom_names(res, entry, rtp_atoms, i, count)
        entries.append(entry)

    # pdb2gmx takes the terminal entries (NALA, CGLY, ...) as given; residues are
    # numbered 1..n here and the renamed atoms written in input order.
    serial = 0
    with open(os.path.join(workdir, "in.pdb"), "w") as handle:
        for i, (res, entry) in enumerate(zip(residues, entries)):
            for atom in res:
                serial += 1
                handle.write(pdb_line(serial, atom.gmx_name, entry, i + 1, atom.xyz))
        handle.write("TER\nEND\n")
    with open(os.path.join(workdir, "specbond.dat"), "w") as handle:
        lines = specbond_lines()
        handle.write("%d\n" % len(lines))
        handle.writelines(lines)

    log = run([gmx, "pdb2gmx", "-f", "in.pdb", "-o", "conf.pdb", "-p", "topol.top",
               "-ff", "amber94", "-water", "none"], workdir)

    # Every output atom is an input atom at the same place; nothing added or dropped.
    # Atoms are matched by residue and position; the names must agree except that
    # pdb2gmx may swap the equivalent carboxylate oxygens OC1/OC2.
    placed = read_gmx_pdb(os.path.join(workdir, "conf.pdb"))
    total = sum(len(res) for res in residues)
    if len(placed) != total:
        raise OracleError("pdb2gmx wrote %d atoms for %d input atoms" % (len(placed), total))
    unmatched = {i + 1: list(res) for i, res in enumerate(residues)}
    for name, resname, resnr, xyz in placed:
        if resnr not in unmatched or resname != entries[resnr - 1]:
            raise OracleError("pdb2gmx wrote residue %s%d; expected %s" % (
                resname, resnr, entries[resnr - 1] if resnr in unmatched else "none"))
        hits = [a for a in unmatched[resnr] if max(abs(p - q) for p, q in zip(xyz, a.xyz)) <= 0.0005]
        if len(hits) != 1:
            raise OracleError("pdb2gmx atom %s %s%d at %s is not an input atom (built or moved)"
                              % (name, resname, resnr, xyz))
        atom = hits[0]
        if atom.gmx_name != name and {atom.gmx_name, name} != {"OC1", "OC2"}:
            raise OracleError("pdb2gmx renamed atom %s of %s%d to %s" % (atom.gmx_name, resname, resnr, name))
        unmatched[resnr].remove(atom)

    # Box and cut-off: all pairs, never an image.
    xyz = [a.xyz for res in residues for a in res]
    lo = [min(p[k] for p in xyz) for k in range(3)]
    hi = [max(p[k] for p in xyz) for k in range(3)]
    diameter = math.sqrt(sum((h - l) ** 2 for h, l in zip(hi, lo)))   # >= every distance, A
    rc = math.ceil(diameter / 10.0) + 1.0                                # nm
    box = 2.0 * rc + diameter / 10.0 + 1.0                               # nm
    with open(os.path.join(workdir, "conf.pdb")) as handle:
        body = [l for l in handle if not l.startswith("CRYST1")]
    with open(os.path.join(workdir, "conf.pdb"), "w") as handle:
        handle.write("CRYST1%9.3f%9.3f%9.3f  90.00  90.00  90.00 P 1           1\n"
                     % (box * 10, box * 10, box * 10))
        handle.writelines(body)
    with open(os.path.join(workdir, "run.mdp"), "w") as handle:
        handle.write(MDP.format(rc="%.1f" % rc))
    run([gmx, "grompp", "-f", "run.mdp", "-c", "conf.pdb", "-p", "topol.top", "-o", "run.tpr",
         "-pp", "processed.top", "-maxwarn", "10"], workdir)
    mdrun(gmx, workdir, out)
    raw = read_energies(gmx, workdir)

    defaults, atomtypes, top_atoms, bonds = parse_processed_top(os.path.join(workdir, "processed.top"))
    fudge_qq = float(defaults[4])
    fudge_lj = float(defaults[3])
    if abs(fudge_lj - 0.5) > 1e-12:
        raise OracleError("unexpected fudgeLJ %s" % defaults[3])

    # The SG-SG bonds of the topology are exactly the detected disulfides.
    sg_index = {}
    for k, (atype, q, resnr, name) in enumerate(top_atoms):
        if name == "SG":
            sg_index[k] = resnr - 1
    linked = sorted(tuple(sorted((sg_index[i], sg_index[j]))) for i, j in bonds
                    if i in sg_index and j in sg_index)
    if linked != sorted(disulfides):
        raise OracleError("pdb2gmx linked SG pairs %s, expected %s" % (linked, disulfides))

    coul = PROTMIN_COULOMB / (GMX_COULOMB * 10.0 / KJ_PER_KCAL)
    kcal = protmin_terms(raw, coul, coul * PROTMIN_SCALE_QQ14 / fudge_qq)

    out.write("GROMACS (%s, amber94.ff): %d atoms, %d residues, %s precision; box %.1f nm, cut-off %.1f nm\n"
              % (gmx, len(top_atoms), count, "double" if gmx.endswith("_d") else "mixed", box, rc))
    out.write("  termini %s ... %s; disulfides: %s\n" % (
        entries[0], entries[-1],
        ", ".join("%s%d-%s%d" % (residues[i][0].resname, residues[i][0].resseq,
                                 residues[j][0].resname, residues[j][0].resseq) for i, j in disulfides) or "none"))
    for note in notes:
        out.write("  note: %s\n" % note)
    out.write("  raw GROMACS terms (kJ/mol): %s\n" % ", ".join(
        "%s %.6f" % (k, raw[k]) for k in ("Bond", "Angle", "Proper Dih.", "Improper Dih.", "Per. Imp. Dih.",
                                          "LJ-14", "Coulomb-14", "LJ (SR)", "Coulomb (SR)", "Potential")
        if k in raw))
    improper_report(gmx, workdir, raw, list_impropers, out)
    if check_pairs:
        check_pair_sums(workdir, atomtypes, top_atoms, bonds, raw, out)
    return kcal


def check_pair_sums(workdir, atomtypes, top_atoms, bonds, raw, out):
    """Direct all-pairs vdW and Coulomb over pairs more than three bonds apart."""
    xyz = [tuple(c / 10.0 for c in p[3]) for p in read_gmx_pdb(os.path.join(workdir, "conf.pdb"))]
    n = len(top_atoms)
    neighbours = [set() for _ in range(n)]
    for i, j in bonds:
        neighbours[i].add(j)
        neighbours[j].add(i)
    lj = coulomb = 0.0
    for i in range(n):
        near = {i}
        frontier = {i}
        for _ in range(3):
            frontier = {k for f in frontier for k in neighbours[f]} - near
            near |= frontier
        si, ei = atomtypes[top_atoms[i][0]]
        qi = top_atoms[i][1]
        xi, yi, zi = xyz[i]
        for j in range(i + 1, n):
            if j in near:
                continue
            sj, ej = atomtypes[top_atoms[j][0]]
            r2 = (xi - xyz[j][0]) ** 2 + (yi - xyz[j][1]) ** 2 + (zi - xyz[j][2]) ** 2
            s6 = (0.25 * (si + sj) ** 2 / r2) ** 3
            lj += 4.0 * math.sqrt(ei * ej) * (s6 * s6 - s6)
            coulomb += qi * top_atoms[j][1] / math.sqrt(r2)
    coulomb *= GMX_COULOMB
    out.write("  pair-sum check (kJ/mol): LJ %.6f vs LJ (SR) %.6f; Coulomb %.6f vs Coulomb (SR) %.6f\n"
              % (lj, raw["LJ (SR)"], coulomb, raw["Coulomb (SR)"]))
    if abs(lj - raw["LJ (SR)"]) > 1e-4 * max(1.0, abs(lj)) or \
            abs(coulomb - raw["Coulomb (SR)"]) > 1e-4 * max(1.0, abs(coulomb)):
        raise OracleError("mdrun's non-bonded energies differ from the direct pair sums")


def dihedral_angle(a, b, c, d):
    """Standard (IUPAC) dihedral a-b-c-d in radians."""
    def sub(u, v):
        return (u[0] - v[0], u[1] - v[1], u[2] - v[2])

    def cross(u, v):
        return (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])

    def dot(u, v):
        return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]
    b1, b2, b3 = sub(b, a), sub(c, b), sub(d, c)
    n1, n2 = cross(b1, b2), cross(b2, b3)
    m = cross(n1, n2)
    norm = math.sqrt(dot(b2, b2))
    return math.atan2(dot(m, b2) / norm, dot(n1, n2))


def improper_terms(gmx, workdir):
    """The periodic impropers of run.tpr: (atoms (0-based, centre third), k kcal/mol,
    phase deg, multiplicity)."""
    text = run([gmx, "dump", "-s", "run.tpr"], workdir)
    params = {}
    for m in re.finditer(r"functype\[(\d+)\]=PIDIHS, phiA=\s*(\S+), cpA=\s*(\S+),.*?mult=(\d+)", text):
        params[int(m.group(1))] = (float(m.group(3)) / KJ_PER_KCAL, float(m.group(2)), int(m.group(4)))
    terms = []
    for m in re.finditer(r"^\s*\d+ type=(\d+) \(PIDIHS\)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*$", text, re.M):
        k, phase, mult = params[int(m.group(1))]
        terms.append(([int(m.group(i)) for i in range(2, 6)], k, phase, mult))
    return terms


def improper_report(gmx, workdir, raw, listing, out):
    """Each improper's energy as GROMACS orders its atoms, and the least and greatest
    it can take over the orders of the three outer atoms (the centre kept third):
    away from planarity the value depends on that order."""
    placed = read_gmx_pdb(os.path.join(workdir, "conf.pdb"))
    xyz = [p[3] for p in placed]
    label = ["%s%d:%s" % (p[1], p[2], p[0]) for p in placed]
    terms = improper_terms(gmx, workdir)
    total = low = high = 0.0
    lines = []
    for atoms, k, phase, mult in terms:
        # A term may come with its atoms reversed (centre second): same angle, so it
        # is turned round to bring the centre (the atom bonded to the other three) third.
        if max(distance(xyz[atoms[1]], xyz[a]) for a in (atoms[0], atoms[2], atoms[3])) < \
                max(distance(xyz[atoms[2]], xyz[a]) for a in (atoms[0], atoms[1], atoms[3])):
            atoms = atoms[::-1]
        i, j, c, l = atoms

        def energy(order):
            phi = dihedral_angle(*(xyz[a] for a in order))
            return k * (1.0 + math.cos(mult * phi - math.radians(phase)))
        e = energy((i, j, c, l))
        others = [energy((a, b, c, d)) for a, b, d in
                  ((i, j, l), (i, l, j), (j, i, l), (j, l, i), (l, i, j), (l, j, i))]
        total += e
        low += min(others)
        high += max(others)
        lines.append("    %-14s %-14s %-14s %-14s k %6.2f  %9.5f  [%.5f, %.5f]\n"
                     % (label[i], label[j], label[c], label[l], k, e, min(others), max(others)))
    reference = (raw.get("Per. Imp. Dih.", 0.0) + raw.get("Improper Dih.", 0.0)) / KJ_PER_KCAL
    if abs(total - reference) > 1e-6 * max(1.0, abs(reference)):
        raise OracleError("improper sum %.8f differs from mdrun's %.8f" % (total, reference))
    out.write("  impropers: %d terms, %.4f kcal/mol in GROMACS's atom order; %.4f .. %.4f over the "
              "orders of the outer atoms\n" % (len(terms), total, low, high))
    if listing:
        out.write("    atom1          atom2          centre         atom4          (kcal/mol)  energy  "
                  "[min, max over outer orders]\n")
        out.writelines(lines)


# --------------------------------------------------------------- steepest descent

def cpu_model():
    try:
        with open("/proc/cpuinfo") as handle:
            for line in handle:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def steepest_descent(gmx, workdir, nsteps, initial, out, integrator="steep"):
    """GROMACS steepest descent (integrator steep, nsteps, emtol 0, default emstep) on
    the system gromacs_energy() set up in workdir, with protmin's electrostatics inside
    the run: epsilon-r = 332.0637.../332.0 makes GROMACS's Coulomb constant 332.0
    kcal mol^-1 A e^-2 (it divides Coulomb-14 as well), and fudgeQQ is set to exactly
    1/1.2 in a copy of the processed topology.  Checks that the first frame equals the
    single evaluation (initial, kcal/mol) and returns the final structure's terms
    (kcal/mol) with the run's figures."""
    with open(os.path.join(workdir, "processed.top")) as handle:
        top = handle.read().split("\n")
    section = None
    replaced = 0
    for k, raw in enumerate(top):
        line = raw.split(";")[0].strip()
        m = re.match(r"^\[\s*(\S+)\s*\]$", line)
        if m:
            section = m.group(1)
        elif line and section == "defaults":
            f = line.split()
            if len(f) != 5:
                raise OracleError("unexpected [ defaults ] line: %r" % raw)
            f[4] = "%.17g" % PROTMIN_SCALE_QQ14
            top[k] = "  ".join(f)
            replaced += 1
    if replaced != 1:
        raise OracleError("processed.top has %d [ defaults ] lines" % replaced)
    with open(os.path.join(workdir, "sd.top"), "w") as handle:
        handle.write("\n".join(top))
    with open(os.path.join(workdir, "run.mdp")) as handle:
        mdp = handle.read()
    epsilon_r = GMX_COULOMB * 10.0 / KJ_PER_KCAL / PROTMIN_COULOMB
    mdp = re.sub(r"(?m)^integrator\s*=.*$", "integrator              = " + integrator, mdp)
    mdp = re.sub(r"(?m)^nsteps\s*=.*$", "nsteps                  = %d" % nsteps, mdp)
    mdp = re.sub(r"(?m)^epsilon-r\s*=.*$", "epsilon-r               = %.17g" % epsilon_r, mdp)
    mdp = re.sub(r"(?m)^(dt|continuation|gen-vel|tcoupl|pcoupl)\s*=.*\n", "", mdp)
    mdp += "emtol                   = 0\nnstxout                 = 0\n"
    with open(os.path.join(workdir, "sd.mdp"), "w") as handle:
        handle.write(mdp)
    run([gmx, "grompp", "-f", "sd.mdp", "-c", "conf.pdb", "-p", "sd.top", "-o", "sd.tpr",
         "-po", "sd_out.mdp", "-maxwarn", "10"], workdir)
    load_before = os.getloadavg()
    wall, cpu = mdrun(gmx, workdir, out, tpr="sd.tpr", deffnm="sd")
    load_after = os.getloadavg()

    frames = read_energy_frames(gmx, workdir, "sd.edr")
    first = protmin_terms(frames[0], 1.0, 1.0)
    for term in TERMS:
        if abs(first[term] - initial[term]) > 1e-4 + 1e-9 * abs(initial[term]):
            raise OracleError("steepest descent: first-frame %s %.6f differs from the single "
                              "evaluation %.6f" % (term, first[term], initial[term]))
    final = protmin_terms(frames[-1], 1.0, 1.0)

    with open(os.path.join(workdir, "sd.log")) as handle:
        log = handle.read()
    m = re.search(r"(?:Steepest Descents?|Low-Memory BFGS Minimizer|Polak-Ribiere Conjugate Gradients?) (.*?) in (\d+) steps", log)
    if not m:
        raise OracleError("no convergence line in sd.log")
    outcome, steps = m.group(1), int(m.group(2))
    m = re.search(r"Maximum force\s*=\s*(\S+) on atom (\d+)", log)
    fmax = float(m.group(1)) / KJ_PER_KCAL / 10.0 if m else float("nan")   # kcal/mol/A
    potential = frames[-1].get("Potential", float("nan")) / KJ_PER_KCAL
    if abs(potential - final["TOTAL"]) > 1e-4 + 1e-9 * abs(potential):
        raise OracleError("steepest descent: final terms sum to %.6f, Potential is %.6f"
                          % (final["TOTAL"], potential))
    out.write("minimisation (%s, integrator %s, nsteps %d, emtol 0, emstep default; "
              "Coulomb constant 332.0 and 1-4 scale 1/1.2 inside the run):\n" % (gmx, integrator, nsteps))
    out.write("  %s in %d steps (as GROMACS counts them: energy evaluations, the initial one "
              "included); %d steps accepted\n" % (outcome.strip(), steps, len(frames) - 1))
    out.write("  final max force %.6g kcal/mol/A; mdrun wall time %.2f s, CPU time %.2f s, "
              "1 thread, %s\n" % (fmax, wall, cpu, cpu_model()))
    out.write("  load average before/after mdrun: %.2f / %.2f on %d cores\n"
              % (load_before[0], load_after[0], os.cpu_count() or 0))
    return final, {"steps": steps, "accepted": len(frames) - 1, "wall": wall, "cpu": cpu,
                   "outcome": outcome}


# ------------------------------------------------------------------------------ protmin

def protmin_energy(binary, pdb):
    """protmin's initial report (kcal/mol), from one short run in a scratch directory."""
    binary = os.path.abspath(binary)
    pdb = os.path.abspath(pdb)
    with tempfile.TemporaryDirectory(prefix="protmin_oracle_") as scratch:
        shutil.copy(pdb, os.path.join(scratch, "in.pdb"))
        proc = subprocess.run([binary, "in.pdb", "SD", "SD", "1", "1"], cwd=scratch,
                              capture_output=True, text=True)
    text = proc.stdout
    start = text.find("INITIAL ENERGY")
    if start < 0:
        raise OracleError("protmin (exit %d) printed no initial report:\n%s" % (proc.returncode, text[-2000:]))
    block = text[start:text.find("FINAL ENERGY", start) if "FINAL ENERGY" in text[start:] else len(text)]
    values = {}
    for term in TERMS:
        m = re.search(r"(?:^|\s)" + re.escape(term) + r"\s*:\s*(\S+)", block)
        if m:
            values[term] = m.group(1)
    return values


# --------------------------------------------------------------------------------- main

def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("pdb")
    parser.add_argument("--protmin", help="protmin binary: print its initial report beside GROMACS's")
    parser.add_argument("--gmx", help="GROMACS driver (default gmx_d, else gmx)")
    parser.add_argument("--keep", help="work in this directory and keep the GROMACS files")
    parser.add_argument("--check-pairs", action="store_true",
                        help="also recompute vdW/Electrostatic as direct pair sums (slow for big chains)")
    parser.add_argument("--list-impropers", action="store_true",
                        help="list every improper with its energy and its range over atom orders")
    parser.add_argument("--steep", type=int, metavar="N",
                        help="then run N steps of GROMACS steepest descent on the same system and "
                             "print the final structure's terms, the steps done and the wall time")
    parser.add_argument("--integrator", choices=["steep", "l-bfgs", "cg"], default="steep",
                        help="GROMACS minimiser for --steep (default steep)")
    args = parser.parse_args(argv)

    gmx = args.gmx or ("gmx_d" if shutil.which("gmx_d") else "gmx")
    if not shutil.which(gmx):
        sys.stderr.write("GROMACS not found: apt-get install -y gromacs\n")
        return 1
    if not gmx.endswith("_d"):
        print("note: double-precision gmx_d not found; using mixed precision (%s)" % gmx)
    if args.steep is not None and args.steep < 0:
        parser.error("--steep takes a number of steps >= 0")
    sd_values = None

    def evaluate(workdir):
        values = gromacs_energy(args.pdb, gmx, workdir, args.check_pairs, args.list_impropers, sys.stdout)
        sd = steepest_descent(gmx, workdir, args.steep, values, sys.stdout, args.integrator) if args.steep is not None else None
        return values, sd
    try:
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            gmx_values, sd_values = evaluate(args.keep)
        else:
            with tempfile.TemporaryDirectory(prefix="amber_oracle_") as workdir:
                gmx_values, sd_values = evaluate(workdir)
        pm_values = protmin_energy(args.protmin, args.pdb) if args.protmin else None
    except (OracleError, OSError) as err:
        sys.stderr.write("amber_oracle: %s\n" % err)
        return 1

    if sd_values is not None:
        final, info = sd_values
        print()
        print("%s: GROMACS %s, %d steps (kcal/mol)" % (args.pdb, args.integrator, args.steep))
        print("%-17s %14s %14s %14s" % ("term", "initial", "final", "change"))
        for term in TERMS:
            print("%-17s %14.4f %14.4f %14.4f" % (term, gmx_values[term], final[term],
                                                  final[term] - gmx_values[term]))
        print("steps %d (%d accepted), mdrun wall time %.2f s, CPU time %.2f s"
              % (info["steps"], info["accepted"], info["wall"], info["cpu"]))

    print()
    print("%s (kcal/mol)" % args.pdb)
    if pm_values is None:
        print("%-17s %14s %11s" % ("term", "GROMACS", "printed"))
        for term in TERMS:
            print("%-17s %14.4f %11s" % (term, gmx_values[term], "%.3E" % gmx_values[term]))
        return 0
    print("%-17s %11s %14s %11s %10s %9s  %s" % ("term", "protmin", "GROMACS", "printed", "diff", "rel",
                                                   "same printed digits"))
    for term in TERMS:
        g = gmx_values[term]
        shown = "%.3E" % g
        p = pm_values.get(term)
        if p is None:
            print("%-17s %11s %14.4f %11s" % (term, "-", g, shown))
            continue
        d = float(p) - g
        rel = abs(d) / abs(g) if g else (float("inf") if d else 0.0)
        same = "yes" if float(p) == float(shown) else "NO"
        print("%-17s %11s %14.4f %11s %10.4f %9.1e  %s" % (term, p, g, shown, d, rel, same))
    return 0


if __name__ == "__main__":
    sys.exit(main())
