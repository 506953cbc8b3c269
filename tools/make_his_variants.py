#!/usr/bin/env python3
"""Make the HIE and HIP forms of a structure whose histidines carry HD1 (HID).

    python3 tools/make_his_variants.py IN.pdb OUTDIR [--residue N ...]

writes OUTDIR/<stem>_hie.pdb and OUTDIR/<stem>_hip.pdb.  For each chosen histidine
(default: every HIS/HID with HD1 and without HE2):

  * HIE: HD1 is removed and HE2 is put on NE2;
  * HIP: HD1 is kept and HE2 is added;

HE2 lies in the ring plane, 1.01 A from NE2, along the external bisector of the
CD2-NE2-CE1 angle (the unit vectors NE2<-CD2 and NE2<-CE1 summed), and is written
right after NE2.  The residue is renamed HIE or HIP on all its records.  Only the
ATOM records of the first chain (up to the first TER) are kept, followed by TER and
END; atoms are renumbered 1..N in file order.

tests/data/ubiquitin_hie.pdb and ubiquitin_hip.pdb were made with
    python3 tools/make_his_variants.py /work/shared/structures/ubiquitin.pdb tests/data
"""

import argparse
import math
import os
import sys

NH_LENGTH = 1.01  # A


def coords(line):
    return [float(line[c:c + 8]) for c in (30, 38, 46)]


def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v]


def he2_position(ne2, cd2, ce1):
    a = unit([p - q for p, q in zip(ne2, cd2)])
    b = unit([p - q for p, q in zip(ne2, ce1)])
    d = unit([x + y for x, y in zip(a, b)])
    return [p + NH_LENGTH * c for p, c in zip(ne2, d)]


def with_fields(line, serial, resname):
    line = line.rstrip("\r\n").ljust(54)
    return line[:6] + "%5d" % serial + line[11:17] + "%-3s" % resname + line[20:] + "\n"


def atom_name(line):
    return line[12:16].strip()


def read_residues(path):
    residues, key = [], None
    with open(path) as handle:
        for line in handle:
            if line.startswith("TER"):
                break
            if not line.startswith("ATOM"):
                continue
            k = line[21:27]
            if k != key:
                residues.append([])
                key = k
            residues[-1].append(line)
    return residues


def variant(residues, chosen, form):
    out, serial = [], 0
    for res in residues:
        seq = int(res[0][22:26])
        names = {atom_name(l): l for l in res}
        if seq not in chosen:
            lines = list(res)
            resname = res[0][17:20]
        else:
            for need in ("NE2", "CD2", "CE1", "HD1"):
                if need not in names:
                    raise SystemExit("residue %d lacks %s" % (seq, need))
            h = he2_position(coords(names["NE2"]), coords(names["CD2"]), coords(names["CE1"]))
            ne2 = names["NE2"].rstrip("\r\n").ljust(80)
            he2 = ne2[:12] + " HE2" + ne2[16:30] + "%8.3f%8.3f%8.3f" % tuple(h) + ne2[54:76] + " H" + "\n"
            lines = []
            for l in res:
                if form == "HIE" and atom_name(l) == "HD1":
                    continue
                lines.append(l)
                if atom_name(l) == "NE2":
                    lines.append(he2.rstrip() + "\n")
            resname = form
        for l in lines:
            serial += 1
            out.append(with_fields(l, serial, resname.strip()).rstrip() + "\n")
    last = out[-1]
    out.append("TER   %5d      %3s %s%4s\n" % (serial + 1, last[17:20], last[21], last[22:26]))
    out.append("END\n")
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("pdb")
    parser.add_argument("outdir")
    parser.add_argument("--residue", type=int, action="append", help="residue number (repeatable)")
    args = parser.parse_args(argv)
    residues = read_residues(args.pdb)
    if args.residue:
        chosen = set(args.residue)
    else:
        chosen = {int(r[0][22:26]) for r in residues
                  if r[0][17:20] in ("HIS", "HID") and any(atom_name(l) == "HD1" for l in r)
                  and not any(atom_name(l) == "HE2" for l in r)}
    if not chosen:
        sys.stderr.write("no histidine with HD1 found\n")
        return 1
    stem = os.path.splitext(os.path.basename(args.pdb))[0]
    for form in ("HIE", "HIP"):
        path = os.path.join(args.outdir, "%s_%s.pdb" % (stem, form.lower()))
        with open(path, "w") as handle:
            handle.writelines(variant(residues, chosen, form))
        print("wrote %s (residues %s as %s)" % (path, ", ".join(map(str, sorted(chosen))), form))
    return 0


if __name__ == "__main__":
    sys.exit(main())
