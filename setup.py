"""Builds protmin._protmin with the project's CMake build (the library's sources,
pybind11 from its CMake package) and copies dat/ into the package as protmin/data.

setuptools' scratch, the egg-info and the CMake tree go to $PROTMIN_PYTHON_BUILD_DIR
(default: build-python/ here), never to build/, which is the CMake build of `make`.
"""
import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

ROOT = Path(__file__).resolve().parent
WORK = Path(os.environ.get("PROTMIN_PYTHON_BUILD_DIR") or ROOT / "build-python").resolve()


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(protmin VERSION ([0-9]+\.[0-9]+\.[0-9]+)", text).group(1)


class BuildPy(build_py):
    def run(self):
        super().run()
        data = Path(self.build_lib) / "protmin" / "data"
        shutil.rmtree(data, ignore_errors=True)
        shutil.copytree(ROOT / "dat", data)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        tree = WORK / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
                        "-DPROTMIN_BUILD_TESTS=OFF", "-DPROTMIN_BUILD_BENCH=OFF", "-DPROTMIN_BUILD_EXAMPLES=OFF",
                        "-DPROTMIN_SHARED=OFF", "-DPROTMIN_PYTHON_REQUIRED=ON",
                        "-DPython3_EXECUTABLE=" + sys.executable], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(tree), "--target", "protmin_python", "-j", jobs], check=True)
        built = tree / "python" / "protmin" / ("_protmin" + sysconfig.get_config_var("EXT_SUFFIX"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


WORK.mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("protmin._protmin", sources=[])],
    cmdclass={"build_py": BuildPy, "build_ext": CMakeBuild},
    options={"build": {"build_base": str(WORK / "setuptools")}, "egg_info": {"egg_base": str(WORK)}},
)
