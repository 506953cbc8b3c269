#!/usr/bin/env python3
"""The cut-off energy's error against the all-pairs energy, term by term, at the
input coordinates (hydrogens built), for each structure and cut-off:

    PYTHONPATH=build/python bench/cutoff_error.py [--radii 10,12,16] structure.pdb ...
"""
import argparse

import protmin


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--radii", default="10,12,16")
    p.add_argument("structures", nargs="+")
    a = p.parse_args()
    radii = [float(r) for r in a.radii.split(",")]
    print("| structure | atoms | R (A) | vdW all | vdW error | elec all | elec error | TOTAL error |")
    print("|---|---|---|---|---|---|---|---|")
    for path in a.structures:
        s = protmin.Structure(path)
        whole = s.energies()
        for r in radii:
            s.cutoff = r
            cut = s.energies()
            print("| %s | %d | %g | %.1f | %+.2f | %.1f | %+.2f | %+.2f (%+.2f%%) |" % (
                path.rsplit("/", 1)[-1], s.atom_count, r, whole["vdw"], cut["vdw"] - whole["vdw"],
                whole["elec"], cut["elec"] - whole["elec"], cut["total"] - whole["total"],
                100 * (cut["total"] - whole["total"]) / abs(whole["total"])))
        s.cutoff = 0


if __name__ == "__main__":
    main()
