#!/usr/bin/env python3
"""Writes a large synthetic complex: copies of a shipped chain on a cubic lattice,
each turned at random, their bounding spheres 2 A apart: the copies come as close
as the chains of a complex, never closer than 2 A.

Each copy is its own chain (62 chain letters, then residue numbers offset by 1000
per round of letters); atom serials wrap at 100000 as in large PDB files. Nothing
this writes is committed: the benchmarks make what they time.

    bench/make_complex.py ATOMS OUT.pdb [--chain bench/data/mtase5k.pdb] [--seed 1]
"""
import argparse
import math
import random
import string

LETTERS = string.ascii_uppercase + string.ascii_lowercase + string.digits


def read_atoms(path):
    atoms = []
    with open(path) as f:
        for line in f:
            if line.startswith("ATOM"):
                atoms.append((line, float(line[30:38]), float(line[38:46]), float(line[46:54])))
    return atoms


def rotation(rng):
    # A uniform random rotation from a unit quaternion.
    u1, u2, u3 = rng.random(), rng.random(), rng.random()
    a, b = math.sqrt(1 - u1), math.sqrt(u1)
    w, x, y, z = a * math.sin(2 * math.pi * u2), a * math.cos(2 * math.pi * u2), b * math.sin(2 * math.pi * u3), b * math.cos(2 * math.pi * u3)
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("atoms", type=int, help="at least this many atoms (whole copies)")
    p.add_argument("out")
    p.add_argument("--chain", default="bench/data/mtase5k.pdb")
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    atoms = read_atoms(a.chain)
    n = len(atoms)
    cx = sum(t[1] for t in atoms) / n
    cy = sum(t[2] for t in atoms) / n
    cz = sum(t[3] for t in atoms) / n
    radius = max(math.dist((t[1], t[2], t[3]), (cx, cy, cz)) for t in atoms)
    copies = -(-a.atoms // n)
    if copies > len(LETTERS) * 9:
        raise SystemExit("too many copies for the chain letters and residue numbers")
    side = math.ceil(copies ** (1 / 3))
    spacing = 2 * radius + 2.0
    rng = random.Random(a.seed)
    serial = 0
    with open(a.out, "w") as out:
        out.write("REMARK   1 SYNTHETIC: %d copies of %s on a lattice, turned at random\n" % (copies, a.chain))
        for k in range(copies):
            R = rotation(rng)
            gx, gy, gz = k % side, (k // side) % side, k // (side * side)
            shift = (gx * spacing, gy * spacing, gz * spacing)
            chain = LETTERS[k % len(LETTERS)]
            offset = 1000 * (k // len(LETTERS))
            for line, x, y, z in atoms:
                d = (x - cx, y - cy, z - cz)
                p_ = [sum(R[i][j] * d[j] for j in range(3)) + shift[i] for i in range(3)]
                serial = serial % 99999 + 1
                res = int(line[22:26]) + offset
                out.write("%s%5d%s%s%4d%s%8.3f%8.3f%8.3f%s" % (line[:6], serial, line[11:21], chain, res, line[26:30],
                                                           p_[0], p_[1], p_[2], line[54:]))
            out.write("TER\n")
        out.write("END\n")


if __name__ == "__main__":
    main()
