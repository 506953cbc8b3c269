#!/usr/bin/env python3
"""Checks that two runs over the same inputs gave the same results: the same rows
in their summary.csv (every column but the output path and the time) and the same
bytes in every minimised structure.

    compare_runs.py DIR_A SUMMARY_A DIR_B SUMMARY_B

DIR is the directory each run worked in (the summary's paths are relative to it).
Prints one line and exits 0 when they agree; lists every difference otherwise."""

import csv
import os
import sys

IGNORED = {"output", "seconds"}


def rows(path):
    with open(path, newline="") as f:
        return {row["input"]: row for row in csv.DictReader(f)}


def main(dir_a, summary_a, dir_b, summary_b):
    a, b = rows(summary_a), rows(summary_b)
    problems = []
    if sorted(a) != sorted(b):
        problems.append(f"different inputs: {sorted(a)} / {sorted(b)}")
    structures = 0
    for name in sorted(set(a) & set(b)):
        for column in a[name]:
            if column not in IGNORED and a[name][column] != b[name].get(column):
                problems.append(f"{name} {column}: {a[name][column]!r} / {b[name].get(column)!r}")
        if a[name]["outcome"] == "ok":
            with open(os.path.join(dir_a, a[name]["output"]), "rb") as fa, \
                    open(os.path.join(dir_b, b[name]["output"]), "rb") as fb:
                if fa.read() != fb.read():
                    problems.append(f"{name}: the structures differ")
            structures += 1
    if not a:
        problems.append("no rows")
    for p in problems:
        print("DIFFERENT:", p)
    if problems:
        return 1
    print(f"same results: {len(a)} inputs, {structures} structures identical byte for byte")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
