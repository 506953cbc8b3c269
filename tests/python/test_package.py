"""The package around the extension: its stubs against the running module, and
where it takes its data from."""
import ast
import inspect
import os
import subprocess
import sys

import pytest

import protmin
from protmin import _protmin

STUBS = os.path.join(os.path.dirname(protmin.__file__), "_protmin.pyi")


def stub_tree():
    with open(STUBS) as f:
        return ast.parse(f.read())


def stub_parameters(function):
    """(name, has default, keyword only) for each parameter but self."""
    a = function.args
    positional = a.posonlyargs + a.args
    defaults = [False] * (len(positional) - len(a.defaults)) + [True] * len(a.defaults)
    out = [(p.arg, d, False) for p, d in zip(positional, defaults) if p.arg != "self"]
    out += [(p.arg, d is not None, True) for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    return out


def split_top_level(text):
    parts, depth, current = [], 0, ""
    for c in text:
        depth += c in "([{"
        depth -= c in ")]}"
        if c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
    return parts + [current.strip()] if current.strip() else parts


def runtime_parameters(function):
    """The same, read from the signature pybind11 writes into the docstring."""
    first = function.__doc__.splitlines()[0]
    inside = first[first.index("(") + 1:first.rindex(") ->")]
    out, keyword_only = [], False
    for part in split_top_level(inside):
        if part == "*":
            keyword_only = True
            continue
        name = part.split(":")[0].strip()
        if name != "self":
            out.append((name, "=" in part, keyword_only))
    return out


def test_stubs_name_what_the_module_offers_with_its_parameters():
    tree = stub_tree()
    stub = {node.name: node for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    stub_values = {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    runtime = {name for name in dir(_protmin) if not (name.startswith("__") and name != "__version__")}
    assert runtime == set(stub) | stub_values
    for name, node in stub.items():
        value = getattr(_protmin, name)
        if isinstance(node, ast.FunctionDef):
            assert stub_parameters(node) == runtime_parameters(value), name
            continue
        if issubclass(value, Exception):
            continue
        members = {}
        for m in node.body:
            if isinstance(m, ast.FunctionDef):
                members.setdefault(m.name, []).append(m)
        # A class without a constructor has Python's own __init__, not one of the module.
        offered = {m for m, v in vars(value).items()
                   if not m.startswith("_") or (m == "__init__" and str(v.__doc__).startswith("__init__("))}
        assert set(members) == offered, name
        for member, functions in members.items():
            attribute = inspect.getattr_static(value, member)
            decorators = [ast.unparse(d) for f in functions for d in f.decorator_list]
            if isinstance(attribute, property):
                expected = ["property"] + ([member + ".setter"] if attribute.fset is not None else [])
                assert decorators == expected, name + "." + member
            else:
                assert len(functions) == 1 and not decorators, name + "." + member
                assert stub_parameters(functions[0]) == runtime_parameters(attribute), name + "." + member


def test_the_package_presents_the_extension_as_protmin():
    assert protmin.Structure is _protmin.Structure
    assert {protmin.Error.__module__, protmin.Structure.__module__, protmin.ProtminWarning.__module__} == {"protmin"}
    assert issubclass(protmin.ProtminWarning, UserWarning)
    assert os.path.isfile(os.path.join(os.path.dirname(protmin.__file__), "py.typed"))


def data_directory_seen(environment, code=""):
    child = {k: v for k, v in os.environ.items() if k != "PROTMIN_DATA"}
    child.update(environment)
    return subprocess.run([sys.executable, "-c", "import protmin\n" + code + "print(protmin.data_directory())"],
                          env=child, check=True, capture_output=True, text=True).stdout.strip()


SHIPPED = os.path.join(os.path.dirname(protmin.__file__), "data")


@pytest.mark.parametrize("environment, code, expected", [
    ({}, "", SHIPPED),                                     # the package's own data
    ({"PROTMIN_DATA": "/elsewhere"}, "", "/elsewhere"),    # the variable wins
    ({"PROTMIN_DATA": ""}, "", SHIPPED),                   # empty counts as unset
    ({}, "protmin._protmin._set_data_directory('/chosen')\n", "/chosen"),
    ({"PROTMIN_DATA": "/elsewhere"}, "protmin._protmin._set_data_directory('/chosen')\n", "/elsewhere"),
])
def test_where_the_data_is_taken_from(environment, code, expected):
    assert data_directory_seen(environment, code) == expected


def test_without_shipped_data_the_library_falls_back():
    seen = data_directory_seen({}, "protmin._protmin._set_data_directory('')\n")
    assert seen != SHIPPED and seen.endswith(os.path.join("protmin", "dat"))
