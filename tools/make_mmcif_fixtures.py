#!/usr/bin/python3
"""Write tests/data/entries/complex.cif and complex.cif.gz: complex.pdb as
mmCIF, written by gemmi (an independent writer), and the same file gzipped
(no name or time stamp in the gzip header, so that a rerun gives the same bytes).
The tests read both and expect the entry, and its energies, of complex.pdb.
gemmi leaves out group_PDB, auth_atom_id and auth_comp_id, so the file also
stands for the files that give the label_ columns alone.

    /usr/bin/python3 tools/make_mmcif_fixtures.py
"""
import gzip
import os

import gemmi

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENTRIES = os.path.join(ROOT, "tests", "data", "entries")


def main():
    st = gemmi.read_structure(os.path.join(ENTRIES, "complex.pdb"))
    st.setup_entities()
    text = st.make_mmcif_document().as_string()
    cif = os.path.join(ENTRIES, "complex.cif")
    with open(cif, "w") as f:
        f.write(text)
    with open(cif + ".gz", "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0) as z:
            z.write(text.encode())


if __name__ == "__main__":
    main()
