#!/usr/bin/env python3
"""Generate protmin's data directory from the force-field sources.

Usage: python3 tools/gen_dat.py [forcefield-dir] [out-dir]

  forcefield-dir  holds parm94.dat (original distribution layout) and
                  residue-charges.tsv; default ../shared/forcefield relative to
                  the repository root.
  out-dir         receives parm94.dat and nAminoRad/; default dat/ of the
                  repository.

parm94.dat is rewritten into the layout the reader expects: the title and
masses, "BOND", bonds, "ANGLE", angles, "TORSION", torsions, "IMPROPER",
impropers, "TER", the sections the reader skips (hydrophilic-type line, 10-12
h-bond, equivalences), "MOD4      RE", the van der Waals lines, "END". Blank
separators are dropped, because the reader takes a blank line inside a part as
a copy of the entry before it. Entry lines are copied unchanged (only trailing
white space is removed), so the fixed-column type fields stay exactly as
distributed.

nAminoRad/ gets one file per residue and terminus: "N<res>.rad" (NH3+ N
terminus), "C<res>.rad" (COO- C terminus) and "<res>.rad" (inner residue) for
the twenty standard names and for HID HIE HIP CYX ASH GLH LYN CYM wherever the
charge table has that variant. HIS files hold the HID charges and types under
the residue name HIS. One line per atom, eleven fields separated by blanks:

  residue  atom  type  position  Z  0  0  0  charge  R*  epsilon

  position  1-based position of the atom in the residue's charge table
  Z         atomic number of the element (taken from the atom type)
  0 0 0     reserved
  charge    partial charge (e), as written in the charge table
  R*, eps   van der Waals radius (A) and well depth (kcal/mol) of the type,
            from the van der Waals section with the equivalence lines applied

After the real atoms, an N-terminal file lists "H" as an alias of H1: some
structures name the amine hydrogens H, H2, H3, and the backbone bonds N-H as
well as N-H1. Aliases come last so that a real name always matches first, and
an alias line repeats every value of its atom, position included, so a reader
can tell it apart (its position differs from its line number).

Output is deterministic: the same sources give byte-identical files.
"""

import os
import re
import sys

STANDARD = ["ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE",
            "LEU", "LYS", "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL"]
VARIANTS = ["HID", "HIE", "HIP", "CYX", "ASH", "GLH", "LYN", "CYM"]
# The charge table's name for the data of a residue name.
SOURCE_NAME = {"HIS": "HID"}
# Terminus letter of the charge table -> file name prefix.
PREFIX = {"N": "N", "C": "C", "M": ""}
# Aliases per terminus: (alias, atom it stands for).
ALIASES = {"N": [("H", "H1")]}
ATOMIC_NUMBER = {"H": 1, "C": 6, "N": 7, "O": 8, "S": 16}


def fail(message):
    sys.exit("gen_dat: " + message)


def blocks_of(lines):
    """Split lines into runs separated by blank lines."""
    blocks, current = [], []
    for line in lines:
        if line.strip():
            current.append(line)
        elif current:
            blocks.append(current)
            current = []
    if current:
        blocks.append(current)
    return blocks


BOND_RE = re.compile(r"^.{2}-.{2}\s")
ANGLE_RE = re.compile(r"^.{2}-.{2}-.{2}\s")
TORSION_RE = re.compile(r"^.{2}-.{2}-.{2}-.{2}\s")


def check_part(name, lines, pattern):
    for line in lines:
        if not pattern.match(line):
            fail("unexpected %s line: %r" % (name, line))


def read_parm(path):
    with open(path, encoding="ascii") as f:
        lines = [line.rstrip() for line in f]
    blocks = blocks_of(lines)
    if len(blocks) < 8:
        fail("%s: expected at least 8 blank-separated sections" % path)
    head, first = blocks[0], blocks[1]
    hydrophilic, bonds = first[0], first[1:]
    angles, torsions, impropers = blocks[2], blocks[3], blocks[4]
    mod4 = next((i for i, b in enumerate(blocks) if b[0].split()[0] == "MOD4"), None)
    if mod4 is None or mod4 < 7:
        fail("%s: no MOD4 section after the equivalences" % path)
    skipped = blocks[5:mod4]
    vdw = blocks[mod4][1:]
    check_part("bond", bonds, BOND_RE)
    check_part("angle", angles, ANGLE_RE)
    check_part("torsion", torsions, TORSION_RE)
    check_part("improper", impropers, TORSION_RE)
    if BOND_RE.match(hydrophilic):
        fail("expected the hydrophilic-type line before the bonds")
    return {
        "head": head, "hydrophilic": hydrophilic, "bonds": bonds, "angles": angles,
        "torsions": torsions, "impropers": impropers, "skipped": skipped,
        "equivalences": skipped[-1], "vdw": vdw,
    }


def write_parm(parm, path):
    out = list(parm["head"])
    out += ["BOND"] + parm["bonds"]
    out += ["ANGLE"] + parm["angles"]
    out += ["TORSION"] + parm["torsions"]
    out += ["IMPROPER"] + parm["impropers"]
    out += ["TER", parm["hydrophilic"]]
    for block in parm["skipped"]:
        out += block
    out += ["MOD4      RE"] + parm["vdw"] + ["END"]
    write_lines(path, out)


def vdw_table(parm):
    """Atom type -> (R*, epsilon) as written, equivalences applied."""
    table = {}
    for line in parm["vdw"]:
        words = line.split()
        if len(words) < 3:
            fail("short van der Waals line: %r" % line)
        table[words[0]] = (words[1], words[2])
    for line in parm["equivalences"]:
        words = line.split()
        if words[0] not in table:
            fail("equivalence to a type without constants: %r" % line)
        # A listed type takes the first type's constants, even if it has a line of
        # its own.
        for other in words[1:]:
            table[other] = table[words[0]]
    return table


def read_charges(path):
    """(variant, residue) -> [(atom, type, charge)] in table order."""
    table = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 5:
                fail("bad charge line: %r" % line)
            variant, residue, atom, atype, charge = fields
            float(charge)
            table.setdefault((variant, residue), []).append((atom, atype, charge))
    return table


def residue_lines(name, atoms, terminus, vdw):
    rows = []
    for position, (atom, atype, charge) in enumerate(atoms, start=1):
        if atype not in vdw:
            fail("%s %s: no van der Waals constants for type %s" % (name, atom, atype))
        if atype[0] not in ATOMIC_NUMBER:
            fail("%s %s: unknown element of type %s" % (name, atom, atype))
        rows.append((atom, atype, position, ATOMIC_NUMBER[atype[0]], charge) + vdw[atype])
    by_name = {row[0]: row for row in rows}
    for alias, real in ALIASES.get(terminus, []):
        if real in by_name and alias not in by_name:
            rows.append((alias,) + by_name[real][1:])
    return ["%-3s  %-4s  %-2s  %2d  %2d  0  0  0  %8s  %7s  %9s" % ((name,) + row)
            for row in rows]


def write_lines(path, lines):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        for line in lines:
            f.write(line + "\n")


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    source = argv[1] if len(argv) > 1 else os.path.join(root, "..", "shared", "forcefield")
    out = argv[2] if len(argv) > 2 else os.path.join(root, "dat")
    parm = read_parm(os.path.join(source, "parm94.dat"))
    charges = read_charges(os.path.join(source, "residue-charges.tsv"))
    vdw = vdw_table(parm)

    os.makedirs(os.path.join(out, "nAminoRad"), exist_ok=True)
    write_parm(parm, os.path.join(out, "parm94.dat"))
    written = 0
    for name in STANDARD + VARIANTS:
        for terminus in ("N", "C", "M"):
            atoms = charges.get((terminus, SOURCE_NAME.get(name, name)))
            if atoms is None:
                if name in STANDARD:
                    fail("no %s charges for %s" % (terminus, name))
                continue
            lines = residue_lines(name, atoms, terminus, vdw)
            file_name = PREFIX[terminus] + name + ".rad"
            write_lines(os.path.join(out, "nAminoRad", file_name), lines)
            written += 1
    print("gen_dat: wrote %s/parm94.dat and %d residue files" % (out, written))


if __name__ == "__main__":
    main(sys.argv)
