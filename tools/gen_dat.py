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
charge table has that variant, and "<cap>.rad" for the chain-end caps (CAPS). HIS files hold the HID charges and types under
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

names.tsv translates the naming conventions structures come in (PDB version 2,
CHARMM, GROMACS, older AMBER files) to the library's names; see NAMES_HEADER below
for its format. Unlike the rest of dat/, it is not derived from the sources: its
rows are the naming conventions themselves, kept here as data.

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

# Chain-end caps, one file each ("<name>.rad", whatever end they stand at): the
# acetyl (ACE) before the first residue, N-methylamide (NME) or amide (NH2) after
# the last. The charge table above has no caps; these are the 1994 set's cap
# charges and types (Cornell et al. 1995) as OpenMM distributes them in
# openmm/app/data/amber96.xml (Debian python3-simtk; residues ACE, NME, NHE),
# which match GROMACS's amber94.ff aminoacids.rtp. NHE is named NH2 here, the
# Protein Data Bank's name, with its hydrogens HN1 HN2.
CAPS = {
    "ACE": [("HH31", "HC", "0.1123"), ("CH3", "CT", "-0.3662"), ("HH32", "HC", "0.1123"),
            ("HH33", "HC", "0.1123"), ("C", "C", "0.5972"), ("O", "O", "-0.5679")],
    "NME": [("N", "N", "-0.4157"), ("H", "H", "0.2719"), ("CH3", "CT", "-0.1490"),
            ("HH31", "H1", "0.0976"), ("HH32", "H1", "0.0976"), ("HH33", "H1", "0.0976")],
    "NH2": [("N", "N", "-0.4630"), ("HN1", "H", "0.2315"), ("HN2", "H", "0.2315")],
}


NAMES_HEADER = """\
# Names as structures write them -> names of the residue library.
# Tab-separated rows, '#' starts a comment line.
#   residue <from> <to>
#       a residue name of another convention (applies to every residue so named).
#   atom <residue|*> <terminus: N, C or *> <from names> <to names>
#       a group of atom names (blank-separated, equal counts) renamed together, in
#       residues of that name (library name, after residue renames) and terminus.
#       A group applies to a residue when one of its "from" names is present and the
#       residue's library file does not list that name; then every "from" name
#       present takes its counterpart. Groups apply in the order of this file.
# Names are compared after the leading-digit normalisation (1HB -> HB1), so the
# PDB version 2 names of methylene hydrogens (1HB, 2HB) arrive as HB1, HB2 and
# take the shift rows below, as the CHARMM names of those hydrogens do.
"""

# Residue names of other conventions (CHARMM histidines).
RESIDUE_RENAMES = [("HSD", "HID"), ("HSE", "HIE"), ("HSP", "HIP")]

# Methylene groups named 1/2 in PDB version 2 and CHARMM and 2/3 in the library.
METHYLENES = {
    "ARG": ["HB", "HG", "HD"], "ASN": ["HB"], "ASP": ["HB"], "ASH": ["HB"],
    "CYS": ["HB"], "CYX": ["HB"], "CYM": ["HB"], "GLN": ["HB", "HG"],
    "GLU": ["HB", "HG"], "GLH": ["HB", "HG"], "GLY": ["HA"], "HIS": ["HB"],
    "HID": ["HB"], "HIE": ["HB"], "HIP": ["HB"], "LEU": ["HB"],
    "LYS": ["HB", "HG", "HD", "HE"], "LYN": ["HB", "HG", "HD", "HE"],
    "MET": ["HB", "HG"], "PHE": ["HB"], "PRO": ["HB", "HG", "HD"], "SER": ["HB"],
    "TRP": ["HB"], "TYR": ["HB"],
}

ATOM_RENAMES = [
    # Backbone amide hydrogen (CHARMM, GROMACS CHARMM ports).
    ("*", "*", "HN", "H"),
    # N-terminal amine: CHARMM HT1-3; proline's two (CHARMM HN1/HN2, some tools
    # HT1/HT2 or H1/H2).
    ("PRO", "N", "HT1 HT2", "H2 H3"),
    ("PRO", "N", "HN1 HN2", "H2 H3"),
    ("PRO", "N", "H1 H2", "H2 H3"),
    ("*", "N", "HT1 HT2 HT3", "H1 H2 H3"),
    ("*", "N", "HN1 HN2 HN3", "H1 H2 H3"),
    # C-terminal carboxylate: CHARMM OT1/OT2, GROMACS OC1/OC2, and O1/O2. GROMACS
    # writes OC1 where the input had OXT (its amber94 entries list OC1 first and
    # the improper about C follows that order), so OC1 is our OXT.
    ("*", "C", "OT1 OT2", "O OXT"),
    ("*", "C", "OC1 OC2", "OXT O"),
    ("*", "C", "O1 O2", "O OXT"),
    ("*", "C", "OT", "OXT"),
    # Isoleucine's delta carbon (CHARMM, GROMACS OPLS) and its hydrogens.
    ("ILE", "*", "CD", "CD1"),
    ("ILE", "*", "HD1 HD2 HD3", "HD11 HD12 HD13"),
    ("ILE", "*", "HG11 HG12", "HG12 HG13"),
    # Hydroxyl and thiol hydrogens (CHARMM HG1).
    ("SER", "*", "HG1", "HG"),
    ("CYS", "*", "HG1", "HG"),
    # Neutral lysine: CHARMM-style HZ1/HZ2 for the two amine hydrogens.
    ("LYN", "*", "HZ1 HZ2", "HZ2 HZ3"),
]


def names_lines():
    lines = NAMES_HEADER.rstrip("\n").split("\n")
    for old, new in RESIDUE_RENAMES:
        lines.append("residue\t%s\t%s" % (old, new))
    for residue, terminus, old, new in ATOM_RENAMES:
        if len(old.split()) != len(new.split()):
            fail("atom rename %s -> %s: counts differ" % (old, new))
        lines.append("atom\t%s\t%s\t%s\t%s" % (residue, terminus, old, new))
    for residue in sorted(METHYLENES):
        for group in METHYLENES[residue]:
            lines.append("atom\t%s\t*\t%s1 %s2\t%s2 %s3" % (residue, group, group, group, group))
    return lines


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
    for name, atoms in CAPS.items():
        if abs(sum(float(q) for _, _, q in atoms)) > 1e-9:
            fail("cap %s is not neutral" % name)
        write_lines(os.path.join(out, "nAminoRad", name + ".rad"), residue_lines(name, atoms, "M", vdw))
        written += 1
    write_lines(os.path.join(out, "names.tsv"), names_lines())
    print("gen_dat: wrote %s/parm94.dat, %d residue files and names.tsv" % (out, written))


if __name__ == "__main__":
    main(sys.argv)
