#!/usr/bin/python3
"""Runs protmin's option form, with its defaults, on every raw PDB entry this
machine holds in Debian packages' test and example data, and prints a Markdown
table: status, the notes that matter, wall time, heavy-atom RMSD to the input
and whether gemmi reads the output. A developer tool (needs gemmi); CI does not
run it.

    /usr/bin/python3 tools/entry_evidence.py --protmin build/protmin \\
        --fetch /tmp/entry_debs --work /tmp/entry_evidence > table.md

--fetch DIR downloads the Debian packages below with apt-get download and
unpacks them into DIR (nothing is installed); without it only what is already
on the machine is used. --work DIR keeps the copies, outputs and reports.
--list prints the entries found and stops. Identical files are taken once.

Definitions:
- status: protmin's exit status (0 runs; 3 refused as bad input).
- RMSD: heavy atoms of amino-acid residues present in input and output, matched
  by chain, residue number, insertion code, residue and atom name (first model,
  first alternate location); atoms protmin built are not in the input.
- gemmi: gemmi.read_structure reads the output and finds as many atoms as it has
  ATOM/HETATM records.
"""
import argparse
import glob
import gzip
import hashlib
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

import gemmi

# Packages whose test or example data hold raw PDB entries.
PACKAGES = ["mustang-testdata", "pymol-data", "libball1.5-data", "python-mdtraj-doc", "apbs-data"]

# Where the entries are, relative to / or to the --fetch directory.
SOURCES = [
    "usr/share/doc/python-biopython-doc/Tests/PDB/*.pdb",
    "usr/share/doc/python-biopython-doc/Tests/PDB/*.pdb.gz",
    "usr/share/doc/python-biopython-doc/Tests/PDB/*.ent",
    "usr/lib/python3/dist-packages/openmm/app/data/*.pdb",
    "usr/share/doc/mustang-testdata/examples/pdbs/*.pdb",
    "usr/share/pymol/data/demo/*.pdb",
    "usr/share/pymol/data/tut/*.pdb",
    "usr/share/pymol/test/dat/*.pdb",
    "usr/share/BALL-1.5/structures/*.pdb",
    "usr/share/doc/python-mdtraj-doc/examples/*.pdb",
    "usr/share/doc/python-mdtraj-doc/examples/data/*.pdb",
    "usr/share/apbs/examples/*/*/*.pdb",
    "usr/share/apbs/examples/geoflow/*.pdb",
    "usr/share/apbs/examples/ion-pmf/*.pdb",
]

AMINO = {"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE", "LEU", "LYS", "MET", "PHE",
         "PRO", "SER", "THR", "TRP", "TYR", "VAL", "HID", "HIE", "HIP", "CYX", "HSD", "HSE", "HSP", "ASH", "GLH",
         "LYN", "CYM"}
NUCLEIC = {"DA", "DC", "DG", "DT", "A", "C", "G", "U", "ADE", "CYT", "GUA", "THY", "URA"}
WATER = {"HOH", "WAT", "DOD", "H2O", "TIP3", "SOL"}


def fetch(directory):
    os.makedirs(directory, exist_ok=True)
    debs = os.path.join(directory, "debs")
    os.makedirs(debs, exist_ok=True)
    subprocess.run(["apt-get", "download"] + PACKAGES, cwd=debs, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for deb in glob.glob(os.path.join(debs, "*.deb")):
        subprocess.run(["dpkg", "-x", deb, directory], check=True)


def find_entries(roots):
    seen, found = set(), []
    for root in roots:
        for pattern in SOURCES:
            for path in sorted(glob.glob(os.path.join(root, pattern))):
                data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
                digest = hashlib.sha1(data).hexdigest()
                if digest in seen:
                    continue
                seen.add(digest)
                found.append((path, data))
    return found


def name_of(path):
    base = os.path.basename(path)
    for tail in (".gz", ".pdb", ".ent"):
        if base.endswith(tail):
            base = base[: -len(tail)]
    return base


def read_atoms(text, first_model=True):
    """(chain, number+icode, resname, atom) -> (x, y, z, element) for heavy atoms."""
    atoms = {}
    for line in text.splitlines():
        record = line[:6]
        if record == "ENDMDL" and first_model:
            break
        if record not in ("ATOM  ", "HETATM"):
            continue
        name = line[12:16].strip()
        element = line[76:78].strip().upper() or name.lstrip("0123456789")[:1]
        if element in ("H", "D") or name.lstrip("0123456789")[:1] in ("H", "D") and line[17:20].strip() in AMINO:
            continue
        key = (line[21], line[22:27].strip(), line[17:20].strip(), name)
        if key in atoms:
            continue
        try:
            atoms[key] = (float(line[30:38]), float(line[38:46]), float(line[46:54]))
        except ValueError:
            pass
    return atoms


def features(text):
    """A short description of what the entry holds."""
    models = sum(1 for l in text.splitlines() if l.startswith("MODEL"))
    chains, ligands, waters, alt, icode, hyd, nuc, amino = set(), set(), 0, False, False, False, False, False
    ssbond = link = missing = 0
    for line in text.splitlines():
        r = line[:6]
        if r == "SSBOND":
            ssbond += 1
        elif r == "LINK  ":
            link += 1
        elif r == "REMARK" and line[7:10] in ("465", "470"):
            missing += 1
        elif r == "ENDMDL":
            break
        elif r in ("ATOM  ", "HETATM"):
            res = line[17:20].strip()
            name = line[12:16].strip()
            if res in AMINO:
                amino = True
                chains.add(line[21])
            elif res in WATER:
                waters += 1
            elif res in NUCLEIC:
                nuc = True
            else:
                ligands.add(res)
            alt = alt or line[16] not in " "
            icode = icode or (len(line) > 26 and line[26] != " ")
            hyd = hyd or name.lstrip("0123456789")[:1] == "H"
    parts = []
    if models > 1:
        parts.append(f"{models} models")
    if len(chains) > 1:
        parts.append(f"{len(chains)} chains")
    if hyd:
        parts.append("H")
    if alt:
        parts.append("altlocs")
    if icode:
        parts.append("icodes")
    if missing:
        parts.append("missing atoms")
    if ligands:
        shown = sorted(ligands)[:3]
        parts.append("het " + " ".join(shown) + (" ..." if len(ligands) > 3 else ""))
    if waters:
        parts.append("water")
    if nuc:
        parts.append("nucleic")
    if ssbond:
        parts.append(f"SSBOND {ssbond}")
    if link:
        parts.append(f"LINK {link}")
    if not amino:
        parts.append("no amino acid")
    return ", ".join(parts)


# Notes worth a column, by their first words, and how the table shortens them.
NOTE_KINDS = [
    ("Chain break", "breaks"),
    ("Left out: ", None),
    ("Missing heavy atoms", "missing heavy"),
    ("Side chains not rebuilt", "side chains not rebuilt"),
    ("Terminal oxygens not built", "OXT not built"),
    ("Hydrogens not built", "H not placed"),
    ("Hydrogens rebuilt", "H rebuilt"),
    ("Disulfide bond", "S-S"),
    ("SSBOND", "SSBOND note"),
    ("Disulfide not in", "S-S not in SSBOND"),
    ("LINK", "LINK"),
    ("Models:", None),
]


def summarise(report):
    counts = {}
    for line in report.splitlines():
        if line.startswith("Left out: ") and "without a CA" in line:
            counts["no-CA residues left out"] = counts.get("no-CA residues left out", 0) + int(line.split()[2])
            continue
        for head, short in NOTE_KINDS:
            if line.startswith(head) and short is not None:
                if short == "LINK":
                    short = "LINK bonded" if ": bonded" in line else "LINK not bonded"
                counts[short] = counts.get(short, 0) + 1
    return ", ".join(f"{k} {v}" if v > 1 else k for k, v in counts.items())


def run(protmin, path, data, work, timeout, name):
    entry = os.path.join(work, name + ".pdb")
    with open(entry, "wb") as f:
        f.write(data)
    out = os.path.join(work, name + "_min.pdb")
    record = os.path.join(work, name + ".json")
    for stale in (out, record):
        if os.path.exists(stale):
            os.remove(stale)
    started = time.monotonic()
    try:
        done = subprocess.run([protmin, "--no-progress", "-o", out, "--result", record, entry], capture_output=True,
                              text=True, timeout=timeout, errors="replace")
        status, report, error = done.returncode, done.stdout, done.stderr.strip()
    except subprocess.TimeoutExpired:
        status, report, error = "timeout", "", f"more than {timeout} s"
    seconds = time.monotonic() - started
    with open(os.path.join(work, name + ".report"), "w") as f:
        f.write(report + error)
    text = data.decode("latin-1")
    row = {"entry": name, "source": path, "kind": features(text), "status": status, "seconds": seconds,
           "notes": summarise(report) if status == 0 else error.replace("protmin: ", "").replace(work + "/", ""),
           "rmsd": None,
           "gemmi": None, "atoms": None}
    if status != 0:
        return row
    try:
        record_data = json.load(open(record))
        row["atoms"] = record_data.get("atoms")
    except (OSError, ValueError):
        pass
    before, after = read_atoms(text), read_atoms(open(out, encoding="latin-1").read(), False)
    keys = [k for k in before if k in after and k[2] in AMINO]
    if keys:
        row["rmsd"] = math.sqrt(sum(sum((a - b) ** 2 for a, b in zip(before[k], after[k])) for k in keys) / len(keys))
    try:
        st = gemmi.read_structure(out)
        records = sum(1 for l in open(out) if l.startswith(("ATOM  ", "HETATM")))
        row["gemmi"] = st[0].count_atom_sites() == records if len(st) else False
    except Exception:  # gemmi refuses the file
        row["gemmi"] = False
    return row


def table(rows):
    lines = ["| entry | source | holds | status | notes | time (s) | heavy RMSD (A) | gemmi reads |",
             "|---|---|---|---|---|---|---|---|"]
    for r in rows:
        source = r["source"].split("/usr/share/")[-1].split("/usr/lib/")[-1].split("/")[0:2]
        if "shared/structures" in r["source"]:
            source = ["shared", "structures"]
        rmsd = f"{r['rmsd']:.3f}" if r["rmsd"] is not None else "-"
        reads = "-" if r["gemmi"] is None else ("yes" if r["gemmi"] else "NO")
        lines.append(f"| {r['entry']} | {'/'.join(source)} | {r['kind']} | {r['status']} | {r['notes'] or '-'} | "
                     f"{r['seconds']:.2f} | {rmsd} | {reads} |")
    ran = sum(1 for r in rows if r["status"] == 0)
    amino = [r for r in rows if "no amino acid" not in r["kind"]]
    lines.append("")
    lines.append(f"{len(rows)} entries: {ran} run, {len(rows) - ran} refused; of the {len(amino)} with an amino "
                 f"acid, {sum(1 for r in amino if r['status'] == 0)} run.")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--protmin", default="build/protmin")
    parser.add_argument("--fetch", metavar="DIR")
    parser.add_argument("--work", metavar="DIR")
    parser.add_argument("--timeout", type=float, default=900)
    parser.add_argument("--json", metavar="FILE", help="also write the rows")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--from-json", metavar="FILE", help="print the table of saved rows again")
    args = parser.parse_args()
    if args.from_json:
        print(table(json.load(open(args.from_json))))
        return
    roots = ["/"]
    if args.fetch:
        fetch(args.fetch)
        roots.append(args.fetch)
    shared = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "structures")
    entries = find_entries(roots)
    for extra in sorted(glob.glob(os.path.join(shared, "*.pdb"))):
        data = open(extra, "rb").read()
        if all(hashlib.sha1(data).hexdigest() != hashlib.sha1(d).hexdigest() for _, d in entries):
            entries.append((os.path.abspath(extra), data))
    if args.list:
        for path, _ in entries:
            print(path)
        return
    work = args.work or tempfile.mkdtemp(prefix="entry_evidence.")
    os.makedirs(work, exist_ok=True)
    protmin = os.path.abspath(args.protmin)
    rows, names = [], set()
    for path, data in entries:
        name = name_of(path)
        while name in names:
            name += "'"
        names.add(name)
        rows.append(run(protmin, path, data, work, args.timeout, name))
        print(f"{rows[-1]['entry']}: {rows[-1]['status']} {rows[-1]['seconds']:.1f} s", file=sys.stderr)
    if args.json:
        json.dump(rows, open(args.json, "w"), indent=1)
    print(table(rows))


if __name__ == "__main__":
    main()
