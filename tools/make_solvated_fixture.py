#!/usr/bin/python3
"""Write a solvated protein (TIP3P water box and ions around a protein's heavy
atoms) as a PDB entry, for measuring how protmin treats kept water and ions.

OpenMM is used here only to place the water and ions; nothing in the build or
the test suite runs this script.

    /usr/bin/python3 tools/make_solvated_fixture.py tests/data/ubiquitin.pdb out.pdb
    # --padding NM (default 0.8), --ionic-strength M (default 0.15)

The protein keeps its input heavy-atom coordinates and names; OpenMM's
hydrogens (needed to size the solute) are dropped again, so protmin builds its
own. Water is written as HOH with O, H1, H2, ions as NA and CL, all HETATM in
chain W. OpenMM places the box and ions afresh each run, so the water count may
differ by one or two between runs.
"""
import argparse
import sys

import openmm.app as app
import openmm.unit as unit


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("input")
    ap.add_argument("output")
    ap.add_argument("--padding", type=float, default=0.8, help="nm")
    ap.add_argument("--ionic-strength", type=float, default=0.15, help="molar")
    a = ap.parse_args()

    pdb = app.PDBFile(a.input)
    mod = app.Modeller(pdb.topology, pdb.positions)
    mod.delete([at for at in mod.topology.atoms()
                if at.element is not None and at.element.symbol == "H"])
    n_heavy = mod.topology.getNumAtoms()
    ff = app.ForceField("amber14-all.xml", "amber14/tip3p.xml")
    # addSolvent sizes the solute from force-field radii, so the protein needs
    # the hydrogens its templates list; they are removed again before writing.
    mod.addHydrogens(ff)
    mod.addSolvent(ff, model="tip3p", padding=a.padding * unit.nanometer,
                   ionicStrength=a.ionic_strength * unit.molar,
                   positiveIon="Na+", negativeIon="Cl-")
    mod.delete([at for at in mod.topology.atoms()
                if at.residue.name not in ("HOH", "NA", "CL")
                and at.element.symbol == "H"])

    pos = mod.getPositions().value_in_unit(unit.angstrom)
    lines = []
    serial = 0
    box = mod.topology.getUnitCellDimensions().value_in_unit(unit.angstrom)
    lines.append("CRYST1%9.3f%9.3f%9.3f  90.00  90.00  90.00 P 1           1"
                 % tuple(box))
    # Protein chains first with their own ids; water and ions go to chain W so
    # residue numbers past 9999 never collide with the protein's.
    wres = 0
    prev_chain = None
    for res in mod.topology.residues():
        het = res.name in ("HOH", "NA", "CL")
        if het:
            if prev_chain is not None and prev_chain != "W":
                serial += 1
                lines.append("TER   %5d" % serial)
            chain = "W"
            wres += 1
            num = (wres - 1) % 9999 + 1
        else:
            chain = res.chain.id or "A"
            num = int(res.id)
        prev_chain = chain
        for at in res.atoms():
            serial += 1
            x, y, z = pos[at.index]
            name = at.name
            if res.name in ("NA", "CL"):
                name = res.name
            el = at.element.symbol.upper()
            nm = name if len(name) == 4 or len(el) == 2 else " " + name
            rec = "HETATM" if het else "ATOM  "
            lines.append("%s%5d %-4s %3s %1s%4d    %8.3f%8.3f%8.3f%6.2f%6.2f"
                         "          %2s" % (rec, serial % 100000, nm, res.name,
                                            chain, num, x, y, z, 1.0, 0.0, el))
    lines.append("END")
    with open(a.output, "w") as f:
        f.write("\n".join(lines) + "\n")
    nw = sum(1 for r in mod.topology.residues() if r.name == "HOH")
    ni = sum(1 for r in mod.topology.residues() if r.name in ("NA", "CL"))
    print("%s: %d protein heavy atoms, %d waters, %d ions, %d atoms, box %.1f A"
          % (a.output, n_heavy, nw, ni, serial, box[0]), file=sys.stderr)


if __name__ == "__main__":
    main()
