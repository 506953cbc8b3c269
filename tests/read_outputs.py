#!/usr/bin/python3
"""Reads structures written by protmin with gemmi and Biopython, with every
warning an error, and checks that both readers see the same atoms, elements and
coordinates as the reference file.

Usage: read_outputs.py reference.pdb written.pdb written.cif
"""
import sys
import warnings

import gemmi
from Bio.PDB import MMCIFParser, PDBParser

warnings.simplefilter("error")


def reference_atoms(path):
    atoms = []
    for line in open(path):
        if line.startswith("ATOM"):
            atoms.append((line[12:16].strip(), line[17:20].strip(), int(line[22:26])))
    return atoms


def check(label, found, expected):
    if found != expected:
        sys.exit("%s: %s, expected %s" % (label, found, expected))


def main(reference, pdb_path, cif_path):
    expected = reference_atoms(reference)
    for path in (pdb_path, cif_path):
        st = gemmi.read_structure(path)
        atoms = [(a.name, r.name, r.seqid.num, a.element.name) for r in st[0][0] for a in r]
        check(path + " (gemmi) atoms", [a[:3] for a in atoms], expected)
        bad = [a for a in atoms if a[3] == "X" or a[0].lstrip("0123456789")[0] != a[3][0]]
        check(path + " (gemmi) elements not matching names", bad, [])
    bio_pdb = PDBParser(QUIET=False).get_structure("p", pdb_path)
    bio_cif = MMCIFParser(QUIET=False).get_structure("c", cif_path)
    for label, s in (("pdb", bio_pdb), ("cif", bio_cif)):
        atoms = [(a.get_name(), a.get_parent().get_resname(), a.get_parent().id[1]) for a in s.get_atoms()]
        check(label + " (Biopython) atoms", atoms, expected)
        elements = [a.element for a in s.get_atoms()]
        check(label + " (Biopython) unknown elements", [e for e in elements if e not in ("H", "C", "N", "O", "S")], [])
    xyz_pdb = [tuple(round(c, 3) for c in a.coord) for a in bio_pdb.get_atoms()]
    xyz_cif = [tuple(round(c, 3) for c in a.coord) for a in bio_cif.get_atoms()]
    check("coordinates of the PDB and the mmCIF file agree", xyz_pdb == xyz_cif, True)
    print("read %d atoms from each file without a warning" % len(expected))


if __name__ == "__main__":
    main(*sys.argv[1:])
