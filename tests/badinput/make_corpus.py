#!/usr/bin/env python3
"""Writes the input files of the bad-input corpus beside this script from
tests/data/trpcage.pdb. The files are committed; rerun only to change them."""
import os

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.join(here, '..', 'data', 'trpcage.pdb')
atoms = [l for l in open(source).read().splitlines(True) if l.startswith('ATOM')]


def put(name, text, mode='w'):
    with open(os.path.join(here, name), mode + ('b' if isinstance(text, bytes) else ''),
              **({} if isinstance(text, bytes) else {'newline': ''})) as f:
        f.write(text)


def renumber(lines):
    out = []
    for i, l in enumerate(lines, 1):
        out.append(l[:6] + '%5d' % i + l[11:])
    return out


def residues(lines, upto):
    return [l for l in lines if int(l[22:26]) <= upto]


def with_coords(line, x, y, z):
    return line[:30] + x + y + z + line[54:]


trp = ''.join(atoms)
put('empty.pdb', '')
# Deterministic bytes 0..255 in a scrambled order, NULs and all.
put('garbage.bin', bytes((i * 167 + 13) % 256 for i in range(2048)))
put('long_lines.pdb', 'X' * 10000 + '\n' + ''.join(
    l.rstrip('\n').ljust(10000) + '\n' if i % 20 == 0 else l for i, l in enumerate(atoms)))
put('crlf.pdb', trp.replace('\n', '\r\n') + 'TER\r\n')
put('tabs.pdb', ''.join(l[:11] + '\t' + l[12:27] + '\t' + l[28:] for l in atoms))
put('all_9999.pdb', ''.join(with_coords(l, '9999.999', '9999.999', '9999.999') for l in atoms))
put('all_minus999.pdb', ''.join(with_coords(l, '-999.999', '-999.999', '-999.999') for l in atoms))
nan = list(atoms)
nan[4] = with_coords(nan[4], '     nan', nan[4][38:46], nan[4][46:54])
put('nan_in_columns.pdb', ''.join(nan))
inf = list(atoms)
inf[4] = inf[4][:46] + ' ' * 8 + '  inf\n'
put('inf_past_column_54.pdb', ''.join(inf))
huge = list(atoms)
# The widest number the columns hold; minimisation cannot bring it back within them.
huge[39] = with_coords(huge[39], huge[39][30:38], huge[39][38:46], '99999999')
put('huge_coordinate.pdb', ''.join(huge))
several = list(atoms)
several[4] = with_coords(several[4], '1-2-3-4-', several[4][38:46], several[4][46:54])
put('several_numbers_in_x.pdb', ''.join(several))
put('last_line_cut_in_z.pdb', ''.join(atoms[:-1]) + atoms[-1][:51] + '\n')
remark = 'REMARK' + ' ' * 113 + atoms[0]
put('atom_inside_a_remark.pdb', remark + ''.join(atoms[1:]))
put('insertion_code.pdb', ''.join(l[:26] + 'A' + l[27:] if int(l[22:26]) == 4 else l for l in atoms))
same = list(atoms)
same[39] = with_coords(same[39], same[0][30:38], same[0][38:46], same[0][46:54])
put('atoms_on_top.pdb', ''.join(same))
close = list(atoms)
# 1e-6 A apart; eight-character fields leave no blank between x and y, which the
# reader takes as it comes (widths count after leading blanks).
close[0] = with_coords(close[0], '-8.90100', '4.127000', '  -0.555')
close[39] = with_coords(close[39], '-8.90100', '4.127001', '  -0.555')
put('atoms_1e-6_apart.pdb', ''.join(close))
put('duplicate_line.pdb', ''.join(atoms[:3] + [atoms[2]] + atoms[3:]))
put('duplicate_atom.pdb', ''.join(renumber(atoms[:3] + [atoms[2]] + atoms[3:])))
unknown = list(atoms)
unknown[6] = unknown[6][:12] + ' XX ' + unknown[6][16:]
put('unknown_atom.pdb', ''.join(unknown))
put('unknown_residue.pdb', ''.join(l[:17] + 'XYZ' + l[20:] if int(l[22:26]) == 3 else l for l in atoms))
for name in ('N', 'CA', 'C'):
    kept = [l for l in atoms if not (int(l[22:26]) == 5 and l[12:16].strip() == name)]
    put('missing_%s.pdb' % name, ''.join(renumber(kept)))
put('one_residue.pdb', ''.join(residues(atoms, 1)))
put('two_residues.pdb', ''.join(residues(atoms, 2)))
put('hetatm_only.pdb', ''.join('HETATM' + l[6:] for l in atoms[:20]))
second = ''.join('ATOM  ' + l[6:21] + 'B' + l[22:] for l in atoms)
put('second_chain.pdb', trp + 'TER     305      SER    20\n' + second + 'TER\nEND\n')
# A chloride ion inside the chain (before its TER), and water and a ligand as
# HETATM records beside a second chain.
put('chloride_ion.pdb', trp + 'ATOM    305 CL    CL    21      -2.000  10.000   5.000  1.00  0.00          CL\n'
    + 'TER\n')
put('hetatm_and_chain.pdb', trp
    + 'HETATM  305  O   HOH    21      10.000  10.000  10.000  1.00  0.00           O\n'
    + 'HETATM  306  O   HOH    22      13.000  10.000  10.000  1.00  0.00           O\n'
    + 'TER     307      HOH    22\n' + second + 'TER\nEND\n')
# Alanine at the C terminus carries OT1/OT2 (CHARMM) and a third oxygen no
# convention names.
ot = [l for l in atoms]
put('unknown_terminal_oxygen.pdb', ''.join(renumber(
    [l[:12] + ' OT1' + l[16:] if int(l[22:26]) == 20 and l[12:16].strip() == 'O' else
     l[:12] + ' OT2' + l[16:] if int(l[22:26]) == 20 and l[12:16].strip() == 'OXT' else l for l in ot]
    + [with_coords(atoms[-1][:12] + ' OT3' + atoms[-1][16:], '   9.000', '   9.000', '   9.000')])))
# A byte-order mark before the first record; an ENDMDL with no MODEL before it
# (only the option form gives models a meaning); a NUL byte inside atom 200's x.
put('byte_order_mark.pdb', b'\xef\xbb\xbf' + trp.encode())
put('endmdl_without_model.pdb', ''.join(atoms[:146]) + 'ENDMDL\n' + ''.join(atoms[146:]))
put('nul_in_a_record.pdb', ''.join(atoms[:199]) + atoms[199][:34] + '\0' + atoms[199][35:] + ''.join(atoms[200:]))
