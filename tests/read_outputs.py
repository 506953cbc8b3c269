#!/usr/bin/python3
"""Reads structures written by protmin with gemmi and Biopython, with every
warning an error, and checks that both readers see the same atoms, elements and
coordinates as the reference file.

Usage: read_outputs.py reference.pdb written.pdb [written.cif]
"""
import sys
import warnings

import gemmi
from Bio.PDB import MMCIFParser, PDBParser

warnings.simplefilter("error")


def chain_name(c):
    # A blank chain identifier has no mmCIF spelling: protmin writes it as A there.
    return c.strip() or "A"


def reference_atoms(path):
    """(chain, atom, residue, number, insertion code) of the records protmin
    writes back: the first model, the first alternate location."""
    atoms = []
    with open(path) as lines:
        for line in lines:
            if line.startswith("ENDMDL"):
                break
            if line.startswith(("ATOM", "HETATM")) and line[16] in " A":
                atoms.append((chain_name(line[21]), line[12:16].strip(), line[17:20].strip(), int(line[22:26]),
                              line[26].strip()))
    return atoms


def check(label, found, expected):
    if found != expected:
        sys.exit("%s: %s, expected %s" % (label, found, expected))


def main(reference, pdb_path, cif_path=None):
    expected = reference_atoms(reference)
    paths = [pdb_path] + ([cif_path] if cif_path else [])
    for path in paths:
        st = gemmi.read_structure(path)
        atoms = [(chain_name(ch.name), a.name, r.name, r.seqid.num, r.seqid.icode.strip(), a.element.name)
                 for ch in st[0] for r in ch for a in r]
        check(path + " (gemmi) atoms", [a[:5] for a in atoms], expected)
        bad = [a for a in atoms if a[5] == "X" or a[1].lstrip("0123456789")[0] != a[5][0]]
        check(path + " (gemmi) elements not matching names", bad, [])
        # Serials rise without a repeat: past 99999 the PDB file spells them in
        # hybrid-36 (A0000, ...), which gemmi reads as numbers.
        serials = [a.serial for ch in st[0] for r in ch for a in r]
        check(path + " (gemmi) serials not rising", [(s, t) for s, t in zip(serials, serials[1:]) if t <= s][:3], [])
    bio = [("pdb", PDBParser(QUIET=False).get_structure("p", pdb_path))]
    if cif_path:
        bio.append(("cif", MMCIFParser(QUIET=False).get_structure("c", cif_path)))
    for label, s in bio:
        atoms = [(chain_name(a.get_parent().get_parent().id), a.get_name(), a.get_parent().get_resname(),
                  a.get_parent().id[1], a.get_parent().id[2].strip()) for a in s.get_atoms()]
        check(label + " (Biopython) atoms", atoms, expected)
        elements = [a.element for a in s.get_atoms()]
        check(label + " (Biopython) unknown elements", [e for e in elements if e not in ("H", "C", "N", "O", "S")], [])
    if cif_path:
        xyz = [[tuple(round(c, 3) for c in a.coord) for a in s.get_atoms()] for _, s in bio]
        check("coordinates of the PDB and the mmCIF file agree", xyz[0] == xyz[1], True)
    print("read %d atoms from each file without a warning" % len(expected))


if __name__ == "__main__":
    main(*sys.argv[1:])
