#!/bin/sh
# The option form's PDB and mmCIF outputs of trpcage, read by gemmi and Biopython
# with every warning an error.
#   readers_test.sh <protmin> <structure.pdb> <read_outputs.py>
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$2" "$work/in.pdb"
cd "$work"
"$1" --quiet --steps 20 --output out.pdb in.pdb
"$1" --quiet --steps 20 --output out.cif in.pdb
exec /usr/bin/python3 "$3" in.pdb out.pdb out.cif
