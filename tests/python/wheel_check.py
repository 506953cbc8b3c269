"""Builds a wheel of the source tree with pip, installs it into a scratch target
and uses it from a fresh interpreter with PROTMIN_DATA unset.

    wheel_check.py <source tree> <scratch directory> <protmin program>
"""
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

source, work, program = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve(), sys.argv[3]
shutil.rmtree(work / "dist", ignore_errors=True)
shutil.rmtree(work / "site", ignore_errors=True)
version = re.search(r"project\(protmin VERSION (\S+)", (source / "CMakeLists.txt").read_text()).group(1)
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


# What setuptools would leave in the source tree if it were not sent elsewhere.
strays = [source / "protmin.egg-info", source / "python" / "protmin.egg-info", source / "build-python",
          source / "build" / "lib", source / "build" / "bdist.linux-x86_64"]
present_before = {p for p in strays if p.exists()}
environment = dict(os.environ, PROTMIN_PYTHON_BUILD_DIR=str(work / "build"), PIP_NO_INDEX="1",
                   PIP_DISABLE_PIP_VERSION_CHECK="1")
subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-w", str(work / "dist"),
                str(source)], check=True, env=environment)
check(not [p for p in strays if p.exists() and p not in present_before], "nothing written into the source tree")

wheels = list((work / "dist").glob("protmin-*.whl"))
check(len(wheels) == 1 and wheels[0].name.startswith("protmin-%s-" % version), "one wheel of version " + version)
names = zipfile.ZipFile(wheels[0]).namelist()
for member in ["protmin/__init__.py", "protmin/__init__.pyi", "protmin/_protmin.pyi", "protmin/py.typed",
               "protmin/data/parm94.dat", "protmin/data/nAminoRad/ALA.rad",
               "protmin-%s.dist-info/LICENSE" % version]:
    check(member in names, "the wheel holds " + member)
metadata = zipfile.ZipFile(wheels[0]).read("protmin-%s.dist-info/METADATA" % version).decode()
check("\nLicense: MIT\n" in metadata and "Version: %s\n" % version in metadata, "metadata: version and MIT licence")

subprocess.run([sys.executable, "-m", "pip", "install", "--no-deps", "--no-index", "--target", str(work / "site"),
                str(wheels[0])], check=True, env=environment)

# A fresh interpreter that sees the installed wheel only, from a directory away
# from the source tree, with no data directory given.
use = r"""
import json, math, sys
import protmin
s = protmin.Structure(sys.argv[1])
print(json.dumps({"file": protmin.__file__, "version": protmin.__version__, "data": protmin.data_directory(),
                  "total": s.energies()["total"], "error": protmin.Error.__module__}))
"""
child = {k: v for k, v in os.environ.items() if k not in ("PROTMIN_DATA", "PYTHONPATH")}
child["PYTHONPATH"] = str(work / "site")
structure = source / "tests" / "data" / "trpcage.pdb"
seen = json.loads(subprocess.run([sys.executable, "-s", "-c", use, str(structure)], cwd=work,
                                 env=child, check=True, capture_output=True, text=True).stdout)
check(Path(seen["file"]).parent == work / "site" / "protmin", "imported from the scratch target")
check(seen["version"] == version, "__version__ is " + version)
check(Path(seen["data"]) == work / "site" / "protmin" / "data", "the packaged data is used: " + seen["data"])
check(seen["error"] == "protmin", "protmin.Error is shown as protmin's")

# The program reads the same entry to the same initial energy.
subprocess.run([program, "-q", "-n", "0", "--result", "r.json", "-o", "out.pdb", str(structure)], cwd=work,
               check=True, env=dict(os.environ, PROTMIN_DATA=str(source / "dat")))
expected = json.loads((work / "r.json").read_text())["initial"]["total"]
check(abs(seen["total"] - expected) <= 1e-6 * abs(expected), "energy %.6f as the program's %.6f" % (seen["total"],
                                                                                                  expected))
if failures:
    sys.exit("wheel checks failed: " + "; ".join(failures))
print("wheel checks passed")
