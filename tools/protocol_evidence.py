#!/usr/bin/python3
"""Run protmin's option form on PDB entries under several option sets and
report, per run, how far the heavy atoms moved, how many heavy-atom overlaps
the input had and the output keeps, the energy, the iterations, the time and
whether the kept HETATM records stayed where they were. Prints a Markdown
table. A developer tool (needs gemmi, numpy and scipy); CI does not run it.

    /usr/bin/python3 tools/protocol_evidence.py --protmin build/protmin \\
        tests/data/ubiquitin.pdb some/entry.pdb.gz ...
    # --set 'NAME=OPTIONS' (repeatable) replaces the default option sets,
    # --extra 'OPTIONS' is added to every run (e.g. '-n 500'),
    # --keep DIR keeps outputs and records, --json FILE writes the rows,
    # --from-json FILE... prints the table of saved rows again.

Definitions used in the table:
- atoms: the atom count protmin reports (protein with built atoms, plus kept).
- RMSD and largest move: protein heavy atoms present in both input and output,
  matched by chain, residue number, insertion code and atom name (first model,
  first alternate location). Built atoms have no input position and are left out.
- overlaps: two heavy atoms more than three bonds apart closer than the sum of
  their van der Waals radii minus 0.4 A. Bonds are pairs closer than 1.2 x the
  sum of covalent radii, taken from the coordinates being counted: the input's
  for "before", the output's for "after" (so a link the run breaks counts).
  Protein-protein and protein-kept pairs count, kept-kept pairs do not. "before"
  is counted on the input's coordinates of the output's heavy atoms that the
  input has.
- kept unmoved: every non-protein atom of the output sits at its input position
  to the last printed digit.
"""
import argparse
import gzip
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from collections import deque

import gemmi
import numpy as np
from scipy.spatial import cKDTree

# Bondi radii; every other element takes 1.8 A.
VDW = {"C": 1.70, "N": 1.55, "O": 1.52, "S": 1.80}
VDW_OTHER = 1.8
OVERLAP = 0.4
BOND_FACTOR = 1.2

# Residue names protmin minimises (its library, without terminus prefixes, and
# the histidine names it renames on reading). Everything else is kept.
PROTEIN = {
    "ALA", "ARG", "ASH", "ASN", "ASP", "CYM", "CYS", "CYX", "GLH", "GLN", "GLU",
    "GLY", "HID", "HIE", "HIP", "HIS", "ILE", "LEU", "LYN", "LYS", "MET", "PHE",
    "PRO", "SER", "THR", "TRP", "TYR", "VAL", "HSD", "HSE", "HSP",
}

# Heavy-atom names protmin writes under another name than some inputs use.
HEAVY_RENAME = {
    ("ILE", "CD"): "CD1",
    ("*", "OT1"): "O", ("*", "OC2"): "O", ("*", "O1"): "O",
    ("*", "OT2"): "OXT", ("*", "OC1"): "OXT", ("*", "O2"): "OXT",
    ("*", "OT"): "OXT",
}

DEFAULT_SETS = [
    ("free", "--protocol free"),
    ("staged k1", "--restraint-k 1"),
    ("staged k3", "--restraint-k 3"),
    ("staged k10 (default)", ""),
    ("staged k30", "--restraint-k 30"),
    ("staged k10 gb", "--solvent gb"),
]


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def heavy_name(resname, name):
    if resname in PROTEIN:
        return HEAVY_RENAME.get((resname, name),
                                HEAVY_RENAME.get(("*", name), name))
    return name


def read_atoms(path):
    """Heavy atoms of the first model, first alternate location:
    {key: (xyz, element, is_protein)} with key (chain, seqnum, icode, name)."""
    st = gemmi.read_structure(path)
    st.remove_alternative_conformations()
    atoms = {}
    if len(st) == 0:
        return atoms
    for ch in st[0]:
        for res in ch:
            prot = res.name in PROTEIN
            for at in res:
                el = at.element.name.upper()
                if el in ("H", "D"):
                    continue
                key = (ch.name, res.seqid.num, res.seqid.icode.strip(),
                       heavy_name(res.name, at.name))
                if key in atoms:
                    continue
                atoms[key] = (np.array(at.pos.tolist()), el, prot)
    return atoms


def bond_graph(xyz, present, elements):
    cov = np.array([gemmi.Element(e.capitalize()).covalent_r or 1.5
                    for e in elements])
    idx = np.flatnonzero(present)
    tree = cKDTree(xyz[idx])
    nbr = [[] for _ in range(len(xyz))]
    for a, b in tree.query_pairs(BOND_FACTOR * 2 * cov.max()):
        i, j = idx[a], idx[b]
        d = np.linalg.norm(xyz[i] - xyz[j])
        if d < BOND_FACTOR * (cov[i] + cov[j]):
            nbr[i].append(j)
            nbr[j].append(i)
    return nbr


def within_three_bonds(nbr, i):
    seen = {i: 0}
    q = deque([i])
    while q:
        a = q.popleft()
        if seen[a] == 3:
            continue
        for b in nbr[a]:
            if b not in seen:
                seen[b] = seen[a] + 1
                q.append(b)
    return seen


def count_overlaps(xyz, present, elements, protein, nbr, pairs=None):
    """Pairs among atoms marked present; xyz rows of absent atoms are ignored.
    Appends (i, j, distance, limit) to pairs when given."""
    idx = np.flatnonzero(present)
    if len(idx) < 2:
        return 0
    vdw = np.array([VDW.get(e, VDW_OTHER) for e in elements])
    tree = cKDTree(xyz[idx])
    cutoff = 2 * max(vdw.max(), VDW_OTHER) - OVERLAP
    close = {}
    n = 0
    for a, b in tree.query_pairs(cutoff):
        i, j = idx[a], idx[b]
        if not (protein[i] or protein[j]):
            continue
        d = np.linalg.norm(xyz[i] - xyz[j])
        if d >= vdw[i] + vdw[j] - OVERLAP:
            continue
        if i not in close:
            close[i] = within_three_bonds(nbr, i)
        if j in close[i]:
            continue
        n += 1
        if pairs is not None:
            pairs.append((i, j, d, vdw[i] + vdw[j] - OVERLAP))
    return n


def label(key):
    return "%s:%d%s.%s" % key


def measure(inp_path, out_path, list_overlaps=False):
    before = read_atoms(inp_path)
    after = read_atoms(out_path)
    keys = list(after)
    xyz = np.array([after[k][0] for k in keys])
    elements = [after[k][1] for k in keys]
    protein = np.array([after[k][2] for k in keys])

    in_xyz = xyz.copy()
    in_present = np.zeros(len(keys), bool)
    for n, k in enumerate(keys):
        if k in before:
            in_xyz[n] = before[k][0]
            in_present[n] = True

    # Each count takes the bonds of its own coordinates: a link the input has
    # is no overlap before, and a link the run tore apart is one after.
    everything = np.ones(len(keys), bool)
    nbr_in = bond_graph(in_xyz, in_present, elements)
    nbr_out = bond_graph(xyz, everything, elements)

    moved = np.linalg.norm(xyz - in_xyz, axis=1)
    sel = protein & in_present
    rmsd = float(np.sqrt(np.mean(moved[sel] ** 2))) if sel.any() else float("nan")
    maxmove = float(moved[sel].max()) if sel.any() else float("nan")

    kept = ~protein
    kept_in = kept & in_present
    kept_moved = int(np.sum(moved[kept_in] > 0.0015))
    kept_missing = int(np.sum(kept & ~in_present))
    kept_input = sum(1 for v in before.values() if not v[2])
    pb, pa = [], []
    res = {
        "rmsd": rmsd,
        "max_move": maxmove,
        "matched": int(sel.sum()),
        "overlaps_before": count_overlaps(in_xyz, in_present, elements, protein,
                                          nbr_in, pb),
        "overlaps_after": count_overlaps(xyz, everything, elements, protein,
                                         nbr_out, pa),
        "kept_heavy": int(kept.sum()),
        "kept_input_heavy": kept_input,
        "kept_moved": kept_moved,
        "kept_missing": kept_missing,
    }
    if list_overlaps:
        res["overlap_pairs"] = {
            when: ["%s %s %.2f < %.2f" % (label(keys[i]), label(keys[j]), d, lim)
                   for i, j, d, lim in sorted(p, key=lambda t: t[2] - t[3])]
            for when, p in (("before", pb), ("after", pa))}
    return res


def prepare(path, scratch):
    if path.endswith(".gz"):
        dest = os.path.join(scratch, os.path.basename(path)[:-3])
        with gzip.open(path, "rb") as src, open(dest, "wb") as dst:
            shutil.copyfileobj(src, dst)
        return dest
    return path


def run(protmin, inp, opts, workdir, tag, list_overlaps=False):
    out = os.path.join(workdir, tag + ".pdb")
    rec = os.path.join(workdir, tag + ".json")
    for f in (out, rec):
        if os.path.exists(f):
            os.remove(f)
    cmd = [protmin, "-q", "--result", rec, "-o", out] + opts + [inp]
    t0 = time.time()
    p = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.time() - t0
    row = {"command": " ".join(shlex.quote(c) for c in cmd), "exit": p.returncode,
           "stderr": p.stderr.strip(), "wall": wall}
    try:
        with open(rec) as f:
            row["record"] = json.load(f)
    except (OSError, ValueError):
        row["record"] = {}
    if p.returncode == 0 and os.path.exists(out):
        row.update(measure(inp, out, list_overlaps))
    return row


def fmt(x, form):
    if x is None or (isinstance(x, float) and x != x):
        return "-"
    return format(x, form)


def table(rows, out):
    out.write("| entry | options | status | atoms | heavy RMSD (A) | largest move (A)"
              " | overlaps before -> after | final TOTAL (kcal/mol) | iterations"
              " | seconds | kept HETATM unmoved |\n")
    out.write("|---|---|---|---:|---:|---:|---|---:|---:|---:|---|\n")
    for r in rows:
        rec = r.get("record", {})
        status = rec.get("status", r["exit"])
        if r["exit"] != 0:
            msg = rec.get("message") or r["stderr"]
            out.write("| %s | %s | %s: %s | | | | | | | | |\n"
                      % (r["entry"], r["set"], status, msg.replace("|", "/")))
            continue
        if r["kept_heavy"] == 0 and r["kept_input_heavy"] == 0:
            kept = "none kept"
        elif r["kept_moved"] == 0 and r["kept_missing"] == 0:
            kept = "yes (%d)" % r["kept_heavy"]
        else:
            kept = "NO: %d moved, %d not in input, of %d" % (
                r["kept_moved"], r["kept_missing"], r["kept_heavy"])
        final = rec.get("final", {}).get("total")
        out.write("| %s | %s | %s | %s | %s | %s | %d -> %d | %s | %s | %s | %s |\n" % (
            r["entry"], r["set"], status, rec.get("atoms", "-"),
            fmt(r["rmsd"], ".3f"), fmt(r["max_move"], ".2f"),
            r["overlaps_before"], r["overlaps_after"], fmt(final, ".1f"),
            rec.get("iterations", "-"), fmt(rec.get("seconds"), ".2f"), kept))


def summary(rows, sets, out):
    out.write("\n| options | entries | largest RMSD (A) | entries over 0.3 A"
              " | overlaps after (sum) | overlaps before (sum) | seconds (sum) |\n")
    out.write("|---|---:|---:|---:|---:|---:|---:|\n")
    for name, _ in sets:
        ok = [r for r in rows if r["set"] == name and r["exit"] == 0]
        if not ok:
            continue
        out.write("| %s | %d | %.3f | %d | %d | %d | %.1f |\n" % (
            name, len(ok), max(r["rmsd"] for r in ok),
            sum(1 for r in ok if r["rmsd"] > 0.3),
            sum(r["overlaps_after"] for r in ok),
            sum(r["overlaps_before"] for r in ok),
            sum(r["record"].get("seconds", 0) for r in ok)))


def main():
    ap = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("inputs", nargs="*", help="PDB files (.gz is unpacked first); "
                    "LABEL=PATH names the entry in the table")
    ap.add_argument("--protmin", default="build/protmin")
    ap.add_argument("--set", action="append", default=[], metavar="NAME=OPTIONS",
                    help="an option set (repeatable; replaces the defaults)")
    ap.add_argument("--extra", default="", help="options added to every run")
    ap.add_argument("--keep", metavar="DIR", help="keep outputs and records here")
    ap.add_argument("--json", metavar="FILE", help="also write every row as JSON")
    ap.add_argument("--list-overlaps", action="store_true",
                    help="list each overlapping pair on standard error")
    ap.add_argument("--from-json", nargs="+", metavar="FILE",
                    help="print the table from rows saved with --json; runs nothing")
    a = ap.parse_args()
    if a.from_json:
        rows = []
        for path in a.from_json:
            with open(path) as f:
                rows += json.load(f)
        names = list(dict.fromkeys(r["set"] for r in rows))
        sys.stdout.write("CPU: %s, %d logical cores\n\n" % (cpu_name(),
                                                          os.cpu_count() or 0))
        table(rows, sys.stdout)
        summary(rows, [(n, None) for n in names], sys.stdout)
        return
    if not a.inputs:
        ap.error("no input")

    sets = DEFAULT_SETS
    if a.set:
        sets = [tuple(s.split("=", 1)) if "=" in s else (s, s) for s in a.set]
    extra = shlex.split(a.extra)

    scratch = tempfile.mkdtemp(prefix="protocol_evidence.")
    workdir = a.keep or scratch
    os.makedirs(workdir, exist_ok=True)
    rows = []
    try:
        for item in a.inputs:
            label, path = item.split("=", 1) if "=" in item else (None, item)
            inp = prepare(path, scratch)
            label = label or os.path.splitext(os.path.basename(inp))[0]
            for n, (name, opts) in enumerate(sets):
                tag = "%s.%d" % (label, n)
                row = run(a.protmin, inp, shlex.split(opts) + extra, workdir, tag,
                          a.list_overlaps)
                row.update(entry=label, set=name)
                rows.append(row)
                rec = row.get("record", {})
                print("%-14s %-22s exit %d  %6.1f s  %s" % (
                    label, name, row["exit"], row["wall"],
                    "RMSD %.3f, overlaps %d -> %d" % (
                        row["rmsd"], row["overlaps_before"], row["overlaps_after"])
                    if row["exit"] == 0 else rec.get("message") or row["stderr"]),
                    file=sys.stderr, flush=True)
                for when, lines in row.get("overlap_pairs", {}).items():
                    for line in lines:
                        print("    %s: %s" % (when, line), file=sys.stderr)
    finally:
        if not a.keep:
            shutil.rmtree(scratch, ignore_errors=True)

    out = sys.stdout
    out.write("CPU: %s, %d logical cores; protmin %s%s\n\n" % (
        cpu_name(), os.cpu_count() or 0, a.protmin,
        (", extra options: " + a.extra) if a.extra else ""))
    table(rows, out)
    summary(rows, sets, out)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(rows, f, indent=1, default=str)


if __name__ == "__main__":
    main()
