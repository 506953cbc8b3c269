"""Gathers the run records of the workflow into summary.csv, summary.jsonl (the
columns and rows protmin-batch writes) and energies.png."""

import json
import os
import subprocess

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

TERMS = ["total", "bond", "angle", "dihedral", "improper", "vdw", "vdw14", "elec", "elec14", "gb", "sa", "restraint"]
HEADER = (["input", "output", "atoms", "residues", "atoms_built", "atoms_kept", "atoms_left_out", "outcome",
           "exit_status", "message"]
          + [f"{phase}_{term}" for phase in ("initial", "final") for term in TERMS]
          + ["iterations", "evaluations", "stop", "rms_force", "max_force", "max_force_atom", "seconds", "version",
             "options"])


def field(text):
    text = str(text)
    if any(c in text for c in ',"\n\r'):
        return '"' + text.replace('"', '""') + '"'
    return text


def number(value, digits):
    if not isinstance(value, (int, float)) or isinstance(value, bool):
        return ""
    return f"{value:.{digits}f}"


def csv_row(r):
    cells = [field(r.get("input", "")), field(r.get("output", "")), number(r.get("atoms"), 0),
             number(r.get("residues"), 0), number(r.get("atoms_built"), 0), number(r.get("atoms_kept"), 0),
             number(r.get("atoms_left_out"), 0), r["outcome"], number(r.get("status"), 0),
             field(r.get("message", ""))]
    # A term the run did not have (no solvent, no restraint) is an empty cell.
    for phase in ("initial", "final"):
        cells += [number((r.get(phase) or {}).get(term), 6) for term in TERMS]
    cells += [number(r.get("iterations"), 0), number(r.get("evaluations"), 0), field(r.get("stop", "")),
              number(r.get("rms_force"), 6), number(r.get("max_force"), 6), field(r.get("max_force_atom", "")),
              number(r.get("seconds"), 3), field(r.get("version", "")), field(" ".join(r.get("options", [])))]
    return ",".join(cells) + "\n"


def plot(rows, path):
    done = [r for r in rows if r["outcome"] == "ok"]
    # A dollar sign would start mathematical text in a label.
    names = [r["input"].rsplit("/", 1)[-1].rsplit(".", 1)[0].replace("$", r"\$") for r in done]
    fig, ax = plt.subplots(figsize=(max(6.0, 0.35 * len(done) + 2.0), 4.5))
    x = range(len(done))
    before = [r["initial"]["total"] for r in done]
    after = [r["final"]["total"] for r in done]
    ax.vlines(x, after, before, color="0.75", zorder=1)
    ax.scatter(x, before, label="before", color="tab:red", zorder=2)
    ax.scatter(x, after, label="after", color="tab:blue", zorder=2)
    ax.set_xlim(-0.5, max(len(done), 1) - 0.5)
    if len(done) <= 40:
        ax.set_xticks(list(x), names, rotation=60, ha="right", fontsize=8)
    else:
        ax.set_xlabel("structure")
    ax.set_ylabel("TOTAL energy (kcal/mol)")
    failed = len(rows) - len(done)
    ax.set_title(f"Energy before and after minimisation ({len(done)} structures"
                 + (f", {failed} failed)" if failed else ")"))
    ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=100)


# What the runs were made with, as protmin-batch records it: the program's version
# and the options every structure got.
version = subprocess.run([snakemake.params.protmin, "--version"], capture_output=True, text=True,
                         check=True).stdout.split("\n", 1)[0].split(" ")[-1]
rows = []
for path in snakemake.input:
    with open(path) as f:
        record = json.load(f)
    record["outcome"] = "ok" if record.get("status") == 0 else "failed"
    record["version"] = version
    record["options"] = snakemake.params.options
    # results/records/KEY.json ran with its report in results/logs/KEY.log.
    results, name = os.path.split(os.path.dirname(path))[0], os.path.basename(path)[:-len(".json")]
    record["log"] = os.path.join(results, "logs", name + ".log")
    rows.append(record)

with open(snakemake.output.csv, "w") as f:
    f.write(",".join(HEADER) + "\n")
    f.writelines(csv_row(r) for r in rows)
with open(snakemake.output.jsonl, "w") as f:
    f.writelines(json.dumps(r, separators=(",", ":")) + "\n" for r in rows)
plot(rows, snakemake.output.png)
