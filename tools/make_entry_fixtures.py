#!/usr/bin/env python3
"""Writes tests/data/entries/: PDB files made as they come from the Protein Data
Bank or a modelling program, from the shipped ubiquitin and trp-cage chains.

  complex.pdb    header records; chain A = ubiquitin numbered from -2 with an
                 insertion code (its 20th residue is 16A), serials that start at
                 5 and skip, residue LYS 6 in two alternate locations, residues
                 31-33 left out (a chain break with a numbering gap); TER; chain B =
                 trp-cage 45 A along x, numbered from 101; TER; three waters and a
                 sulphate as HETATM; CONECT; END.
  chain_a.pdb, chain_b.pdb
                 each chain of complex.pdb alone (same numbering and records).
  nmr.pdb        trp-cage as two models; model 2 is model 1 turned 5 degrees about z.
  *_noh.pdb      the files above without hydrogen atoms.

Run from anywhere: python3 tools/make_entry_fixtures.py
"""
import math
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tests", "data")
OUT = os.path.join(DATA, "entries")


def atoms(path):
    out = []
    for line in open(path):
        if line.startswith("ATOM"):
            out.append({"name": line[12:16], "res": line[17:20], "seq": int(line[22:26]),
                        "x": float(line[30:38]), "y": float(line[38:46]), "z": float(line[46:54]),
                        "element": line[76:78].strip() or line[12:16].strip()[0]})
    return out


def atom_line(serial, a, chain, number, icode=" ", alt=" ", occ=1.0, dx=0.0):
    return "ATOM  %5d %4s%1s%3s %1s%4d%1s   %8.3f%8.3f%8.3f%6.2f%6.2f          %2s  " % (
        serial, a["name"], alt, a["res"], chain, number, icode, a["x"] + dx, a["y"], a["z"], occ, 20.0,
        a["element"])


def ubiquitin_records(serial):
    """Chain A records; returns (lines, next serial)."""
    lines = []
    ub = atoms(os.path.join(DATA, "ubiquitin.pdb"))
    altloc_done = False
    for a in ub:
        k = a["seq"]
        if 31 <= k <= 33:
            continue
        number, icode = (k - 3, " ") if k < 20 else ((16, "A") if k == 20 else (k - 4, " "))
        if k == 6 and a["res"] == "LYS":
            lines.append(atom_line(serial, a, "A", number, icode, "A", 0.6))
            lines.append(atom_line(serial + 1, a, "A", number, icode, "B", 0.4, 0.4))
            serial += 2
            altloc_done = True
            continue
        lines.append(atom_line(serial, a, "A", number, icode))
        serial += 2 if k % 7 == 0 else 1
    assert altloc_done
    return lines, serial


def trpcage_records(serial, dx):
    lines = []
    for a in atoms(os.path.join(DATA, "trpcage.pdb")):
        a = dict(a, x=a["x"] + dx)
        lines.append(atom_line(serial, a, "B", a["seq"] + 100))
        serial += 1
    return lines, serial


def het_records(serial, dx):
    rows = [("O", "HOH", 301, 20.0, 5.0, 5.0), ("O", "HOH", 302, 22.0, -5.0, 3.0), ("O", "HOH", 303, 18.0, 0.0, -6.0),
            ("S", "SO4", 401, 25.0 + dx, 20.0, 20.0), ("O1", "SO4", 401, 26.2 + dx, 20.0, 20.0),
            ("O2", "SO4", 401, 24.6 + dx, 21.1, 20.0), ("O3", "SO4", 401, 24.6 + dx, 19.4, 21.0),
            ("O4", "SO4", 401, 24.6 + dx, 19.4, 19.0)]
    lines = []
    for name, res, number, x, y, z in rows:
        lines.append("HETATM%5d %-4s %3s %1s%4d    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s  " % (
            serial, " " + name if len(name) < 4 else name, res, "C", number, x, y, z, 1.0, 30.0, name[0]))
        serial += 1
    return lines


def complex_file(dx, header=True, chains="AB"):
    lines = []
    if header:
        lines += ["HEADER    TEST ENTRY                              14-DEC-26   XXXX              ",
                  "TITLE     UBIQUITIN AND TRP-CAGE, MADE FOR TESTS                                ",
                  "REMARK   2 RESOLUTION.    1.80 ANGSTROMS.                                       ",
                  "CRYST1   50.840   42.770   28.950  90.00  90.00  90.00 P 21 21 21    4          "]
    serial = 5
    if "A" in chains:
        a, serial = ubiquitin_records(serial)
        lines += a + ["TER   %5d      GLY A  72                                                      " % serial]
        serial += 1
    if "B" in chains:
        b, serial = trpcage_records(serial, dx)
        lines += b + ["TER   %5d      SER B 120                                                      " % serial]
        serial += 1
    if chains == "AB":
        lines += het_records(serial, dx)
        lines.append("CONECT %4d %4d %4d %4d %4d                                                     " %
                     (serial + 3, serial + 4, serial + 5, serial + 6, serial + 7))
    lines.append("END" + " " * 77)
    return lines


def nmr_file():
    tc = atoms(os.path.join(DATA, "trpcage.pdb"))
    lines = ["HEADER    TEST NMR ENTRY                                                       "]
    for model, angle in ((1, 0.0), (2, 5.0)):
        c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
        lines.append("MODEL     %4d                                                                  " % model)
        for i, a in enumerate(tc):
            b = dict(a, x=c * a["x"] - s * a["y"], y=s * a["x"] + c * a["y"])
            lines.append(atom_line(i + 1, b, "A", a["seq"]))
        lines.append("TER   %5d      SER A  20                                                      " % (len(tc) + 1))
        lines.append("ENDMDL                                                                          ")
    lines.append("END" + " " * 77)
    return lines


def without_hydrogens(lines):
    return [l for l in lines if not (l.startswith("ATOM") and l[76:78].strip() == "H")]


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {"complex": complex_file(45.0), "chain_a": complex_file(0.0, False, "A"),
             "chain_b": complex_file(45.0, False, "B"), "nmr": nmr_file()}
    for name, lines in list(files.items()):
        files[name + "_noh"] = without_hydrogens(lines)
    for name, lines in files.items():
        with open(os.path.join(OUT, name + ".pdb"), "w", newline="\n") as f:
            f.write("\n".join(lines) + "\n")
    print("make_entry_fixtures: wrote %d files to %s" % (len(files), OUT))


if __name__ == "__main__":
    main()
