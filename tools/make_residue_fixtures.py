#!/usr/bin/env python3
"""Writes the capped and modified-residue fixtures of tests/data/entries/ from the
shipped trp-cage and BPTI chains.

  capped.pdb        trp-cage with an acetyl (ACE) before ASN 1 and an N-methylamide
                    (NME) after SER 20, hydrogens included: ASN 1 loses H1-H3 and
                    gains a backbone H, SER 20 loses OXT.
  capped_nh2_noh.pdb  the same with an amide cap (NH2) in place of NME, heavy atoms only.
  modified.pdb      BPTI with MET 52 as selenomethionine (MSE, SE for SD) and SER 47
                    as phosphoserine (SEP: HG gone, a phosphate P O1P O2P O3P on OG),
                    both as HETATM records inside the chain.

Cap and phosphate atoms are placed from ideal internal coordinates (peptide bond
1.335 A, trans, planar). Run from anywhere: python3 tools/make_residue_fixtures.py
"""
import math
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tests", "data")
OUT = os.path.join(DATA, "entries")


def read(path):
    out = []
    for line in open(path):
        if line.startswith("ATOM"):
            out.append({"rec": "ATOM", "name": line[12:16].strip(), "res": line[17:20], "seq": int(line[22:26]),
                        "xyz": (float(line[30:38]), float(line[38:46]), float(line[46:54]))})
    return out


def sub(a, b): return tuple(p - q for p, q in zip(a, b))
def add(a, b): return tuple(p + q for p, q in zip(a, b))
def mul(a, k): return tuple(p * k for p in a)
def dot(a, b): return sum(p * q for p, q in zip(a, b))
def cross(a, b): return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])
def unit(a): return mul(a, 1.0 / math.sqrt(dot(a, a)))


def place(a, b, c, bond, angle, torsion):
    """d bonded to c: |cd| = bond, angle b-c-d, torsion a-b-c-d (degrees)."""
    bc = unit(sub(c, b))
    n = unit(cross(sub(b, a), bc))
    m = cross(n, bc)
    t, f = math.radians(angle), math.radians(torsion)
    d = (-bond * math.cos(t), bond * math.sin(t) * math.cos(f), bond * math.sin(t) * math.sin(f))
    return add(c, add(mul(bc, d[0]), add(mul(m, d[1]), mul(n, d[2]))))


def atom(rec, name, res, seq, xyz):
    return {"rec": rec, "name": name, "res": res, "seq": seq, "xyz": xyz}


def find(atoms, seq, name):
    return next(a["xyz"] for a in atoms if a["seq"] == seq and a["name"] == name)


def write(path, atoms, hydrogens=True):
    lines = []
    serial = 0
    for a in atoms:
        element = "SE" if a["name"] == "SE" else a["name"].lstrip("0123456789")[0]
        if not hydrogens and element == "H":
            continue
        serial += 1
        name = a["name"] if len(a["name"]) == 4 or len(element) == 2 else " " + a["name"]
        lines.append("%-6s%5d %-4s %3s A%4d    %8.3f%8.3f%8.3f  1.00  0.00          %2s  " % (
            (a["rec"], serial, name, a["res"], a["seq"]) + a["xyz"] + (element,)))
    lines += ["TER", "END"]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def capped(cterm):
    chain = read(os.path.join(DATA, "trpcage.pdb"))
    first, last = chain[0]["seq"], chain[-1]["seq"]
    n, ca, c = (find(chain, first, x) for x in ("N", "CA", "C"))
    ace_c = place(c, ca, n, 1.335, 121.9, -120.0)
    ace_o = place(ca, n, ace_c, 1.229, 122.9, 0.0)
    ace_ch3 = place(ca, n, ace_c, 1.522, 116.6, 180.0)
    ace = [atom("HETATM", "HH31", "ACE", first - 1, place(ace_o, ace_c, ace_ch3, 1.09, 109.5, 180.0)),
           atom("HETATM", "CH3", "ACE", first - 1, ace_ch3),
           atom("HETATM", "HH32", "ACE", first - 1, place(ace_o, ace_c, ace_ch3, 1.09, 109.5, -60.0)),
           atom("HETATM", "HH33", "ACE", first - 1, place(ace_o, ace_c, ace_ch3, 1.09, 109.5, 60.0)),
           atom("HETATM", "C", "ACE", first - 1, ace_c), atom("HETATM", "O", "ACE", first - 1, ace_o)]
    h = place(ace_o, ace_c, n, 1.01, 119.8, 180.0)
    body = []
    for a in chain:
        if a["seq"] == first and a["name"] in ("H1", "H2", "H3"):
            if a["name"] == "H1":
                body.append(atom("ATOM", "H", a["res"], first, h))
            continue
        if a["seq"] == last and a["name"] == "OXT":
            continue
        body.append(a)
    ca, c, o = (find(chain, last, x) for x in ("CA", "C", "O"))
    nn = place(o, ca, c, 1.335, 116.6, 180.0)
    end = last + 1
    if cterm == "NME":
        ch3 = place(ca, c, nn, 1.449, 121.9, 180.0)
        cap = [atom("HETATM", "N", "NME", end, nn), atom("HETATM", "H", "NME", end, place(o, c, nn, 1.01, 119.8, 180.0)),
               atom("HETATM", "CH3", "NME", end, ch3)]
        cap += [atom("HETATM", "HH3%d" % (k + 1), "NME", end, place(c, nn, ch3, 1.09, 109.5, t))
                for k, t in enumerate((180.0, -60.0, 60.0))]
    else:
        cap = [atom("HETATM", "N", "NH2", end, nn), atom("HETATM", "HN1", "NH2", end, place(o, c, nn, 1.01, 120.0, 0.0)),
               atom("HETATM", "HN2", "NH2", end, place(o, c, nn, 1.01, 120.0, 180.0))]
    return ace + body + cap


def modified():
    chain = read(os.path.join(DATA, "bpti.pdb"))
    out = []
    for a in chain:
        if a["seq"] == 52:
            a = dict(a, rec="HETATM", res="MSE", name="SE" if a["name"] == "SD" else a["name"])
        if a["seq"] == 47:
            if a["name"] == "HG":
                continue
            a = dict(a, rec="HETATM", res="SEP")
        out.append(a)
        if a["seq"] == 47 and a["name"] == "OG":
            ca, cb, og = (find(chain, 47, x) for x in ("CA", "CB", "OG"))
            p = place(ca, cb, og, 1.61, 118.0, -170.0)
            out.append(atom("HETATM", "P", "SEP", 47, p))
            for k, t in enumerate((180.0, -60.0, 60.0)):
                out.append(atom("HETATM", "O%dP" % (k + 1), "SEP", 47, place(cb, og, p, 1.51, 106.0, t + 20.0)))
    return out


def main():
    write(os.path.join(OUT, "capped.pdb"), capped("NME"))
    write(os.path.join(OUT, "capped_nh2_noh.pdb"), capped("NH2"), hydrogens=False)
    write(os.path.join(OUT, "modified.pdb"), modified())


if __name__ == "__main__":
    main()
