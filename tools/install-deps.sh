#!/bin/sh
# Installs what the build needs when it is missing (Debian; apt as root or sudo).
#   tools/install-deps.sh        the compiler, CMake, GoogleTest, zlib, gemmi, Biopython,
#                                Snakemake and matplotlib, pybind11 with Python's
#                                headers, numpy and pytest, pkg-config, and pip with
#                                setuptools and wheel (tests install the package)
#   tools/install-deps.sh fuzz   also clang and its libFuzzer runtime
#   tools/install-deps.sh install  the compiler and CMake alone (make install)
set -e
missing=""
if [ "${1:-}" = fuzz ]; then
    command -v clang++ >/dev/null 2>&1 || missing="$missing clang"
    # libFuzzer ships in the compiler-rt package of the installed clang version.
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1 ||
        missing="$missing libclang-rt-dev"
fi
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v g++ >/dev/null 2>&1 || missing="$missing g++"
command -v make >/dev/null 2>&1 || missing="$missing make"
if [ "${1:-}" != install ]; then
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
# gzip-compressed input.
[ -f /usr/include/zlib.h ] || missing="$missing zlib1g-dev"
# Independent readers of the structures the option form writes (a test reads them).
/usr/bin/python3 -c "import gemmi" >/dev/null 2>&1 || missing="$missing python3-gemmi"
/usr/bin/python3 -c "import Bio.PDB" >/dev/null 2>&1 || missing="$missing python3-biopython"
# The workflow (workflow/) and its plot, run locally by a test.
command -v snakemake >/dev/null 2>&1 || missing="$missing snakemake"
/usr/bin/python3 -c "import matplotlib" >/dev/null 2>&1 || missing="$missing python3-matplotlib"
# The Python module and its tests.
[ -f /usr/include/pybind11/pybind11.h ] || missing="$missing pybind11-dev"
/usr/bin/python3 -c "import sysconfig, os; assert os.path.exists(sysconfig.get_paths()['include'] + '/Python.h')" \
    >/dev/null 2>&1 || missing="$missing python3-dev"
/usr/bin/python3 -c "import numpy" >/dev/null 2>&1 || missing="$missing python3-numpy"
/usr/bin/python3 -c "import pytest" >/dev/null 2>&1 || missing="$missing python3-pytest"
# The packaging tests: pkg-config for the consumer, pip for the wheel.
command -v pkg-config >/dev/null 2>&1 || missing="$missing pkgconf"
/usr/bin/python3 -m pip --version >/dev/null 2>&1 || missing="$missing python3-pip"
/usr/bin/python3 -c "import setuptools" >/dev/null 2>&1 || missing="$missing python3-setuptools"
/usr/bin/python3 -c "import wheel" >/dev/null 2>&1 || missing="$missing python3-wheel"
fi
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
