#!/bin/sh
# The option form's PDB and mmCIF outputs of a structure, read by gemmi and
# Biopython with every warning an error.
#   readers_test.sh <protmin> <read_outputs.py> <structure.pdb> [protmin options...]
set -eu
protmin=$1 reader=$2 structure=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$structure" "$work/in.pdb"
cd "$work"
"$protmin" --quiet --steps 20 "$@" --output out.pdb in.pdb
"$protmin" --quiet --steps 20 "$@" --output out.cif in.pdb
exec /usr/bin/python3 "$reader" in.pdb out.pdb out.cif
