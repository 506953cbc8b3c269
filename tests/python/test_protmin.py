"""The Python module against the library's own results and invariants."""
import json
import math
import os
import re
import subprocess
import threading
import warnings

import numpy
import pytest

import protmin

DATA = os.environ["PROTMIN_TEST_STRUCTURES"]
TRPCAGE = os.path.join(DATA, "trpcage.pdb")
COMPLEX = os.path.join(DATA, "entries", "complex_noh.pdb")  # chains A and B, no hydrogens


@pytest.fixture
def four_residues(tmp_path):
    """Trp-cage residues 1-4: small enough for whole Monte Carlo walks."""
    path = tmp_path / "part.pdb"
    with open(TRPCAGE) as f:
        lines = [l for l in f if l.startswith("ATOM") and int(l[22:26]) <= 4]
    path.write_text("".join(lines))
    return str(path)


def test_energies_and_minimisation_agree():
    s = protmin.Structure(TRPCAGE)
    start = s.energies()
    terms = [k for k in start if k != "total"]
    assert start["total"] == pytest.approx(sum(start[k] for k in terms), rel=1e-12)
    phases = s.minimize(methods=["SD", "LBFGS"], steps=[20, 200], tolerance=0.5)
    assert [p["method"] for p in phases] == ["SD", "LBFGS"]
    assert all(p["stopped_by"] in ("steps", "tolerance", "no progress") for p in phases)
    # The force-field objective is the reported TOTAL: the last phase's energy is
    # what the report gives for the structure handed back.
    end = s.energies()
    assert end["total"] == pytest.approx(phases[-1]["energy"], rel=1e-9)
    assert end["total"] < start["total"]
    classic = protmin.Structure(TRPCAGE)
    assert classic.minimize(methods=["CG"], steps=[10], objective="classic")[0]["iterations"] >= 1


def test_minimisation_releases_the_interpreter():
    s = protmin.Structure(TRPCAGE)
    ticks = 0
    worker = threading.Thread(target=lambda: s.minimize(methods=["LBFGS"], steps=[300], tolerance=0.0))
    worker.start()
    while worker.is_alive():
        ticks += 1
    worker.join()
    assert ticks > 1000


def test_torsion_turns_keep_bonds():
    s = protmin.Structure(TRPCAGE)
    before = s.coordinates
    phi = s.torsion(5, "phi")
    s.turn(5, "phi", 30.0)
    turned = (phi - 30.0 + 180.0) % 360.0 - 180.0
    assert s.torsion(5, "phi") == pytest.approx(turned, abs=1e-6)
    after = s.coordinates
    assert after.shape == (s.atom_count, 3)
    assert not numpy.array_equal(before, after)
    # Atoms 1 and 2 (N and CA of residue 1) are bonded; a turn keeps their distance.
    assert numpy.linalg.norm(after[1] - after[0]) == pytest.approx(numpy.linalg.norm(before[1] - before[0]))
    assert s.torsion(1, "phi") is None
    with pytest.raises(ValueError):
        s.torsion(5, "kappa")
    with pytest.raises(IndexError):
        s.turn(s.residue_count + 1, "psi", 10.0)


def test_clash_removal_is_seeded_and_never_adds_clashes():
    shaken = []
    for _ in range(2):
        s = protmin.Structure(TRPCAGE)
        for r in range(1, s.residue_count + 1):
            s.turn(r, "chi1", 120.0)
        before = s.clashes()
        s.remove_clashes(seed=-7)
        assert s.clashes()["all"] <= before["all"]
        shaken.append(s.coordinates)
    assert numpy.array_equal(shaken[0], shaken[1])


def test_monte_carlo_from_a_seed(four_residues):
    # Read as the C++ replay test reads it: the atoms as given, no OXT built.
    one, two, other = (protmin.Structure(four_residues, whole_entry=False, hydrogens=False) for _ in range(3))
    e = one.monte_carlo(seed=-5)
    # The C++ replay test's lowest state of this walk.
    assert e == pytest.approx(-30.245, abs=5e-4)
    assert two.monte_carlo(seed=5) == e
    assert numpy.array_equal(one.coordinates, two.coordinates)
    assert other.monte_carlo(seed=-11) != e


def test_write_and_read_back(tmp_path):
    s = protmin.Structure(TRPCAGE)
    s.turn(3, "psi", 15.0)
    for name in ("out.pdb", "out.cif"):
        s.write(str(tmp_path / name))
    back = protmin.Structure(str(tmp_path / "out.pdb"))
    assert numpy.abs(back.coordinates - s.coordinates).max() <= 5e-4
    assert (tmp_path / "out.cif").read_text().startswith("data_")


def test_errors_are_exceptions(tmp_path):
    with pytest.raises(protmin.Error) as missing:
        protmin.Structure(str(tmp_path / "none.pdb"))
    assert missing.value.status == 3
    with pytest.raises(protmin.Error) as no_data:
        protmin.Structure(TRPCAGE, data_dir=str(tmp_path))
    assert no_data.value.status == 1
    s = protmin.Structure(TRPCAGE)
    with pytest.raises(protmin.Error) as unwritable:
        s.write(str(tmp_path / "no" / "such" / "dir.pdb"))
    assert unwritable.value.status == 4
    with pytest.raises(ValueError):
        s.coordinates = numpy.zeros((2, 3))
    with pytest.raises(ValueError):
        s.minimize(methods=["BFGS"], steps=[1])
    far = s.coordinates
    far[0] = [1e6, 0.0, 0.0]
    s.coordinates = far
    with pytest.raises(protmin.Error) as columns:
        s.write(str(tmp_path / "far.pdb"))
    assert columns.value.status == 6
    assert math.isfinite(s.energies()["total"])


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_non_finite_numbers_never_reach_the_structure(tmp_path, bad):
    s = protmin.Structure(TRPCAGE)
    before = s.coordinates
    xyz = s.coordinates
    xyz[1:, :] += 0.01  # a refused array must not be half taken
    xyz[-1, 2] = bad
    refused = [lambda: setattr(s, "coordinates", xyz), lambda: s.turn(5, "phi", bad),
               lambda: s.turn(5, "chi1", bad), lambda: s.minimize(tolerance=bad),
               lambda: s.minimize(max_force=bad), lambda: s.minimize(max_step=bad)]
    for call in refused:
        with pytest.raises(protmin.Error) as error:
            call()
        assert error.value.status == 6
        assert "not finite" in str(error.value)
    assert numpy.array_equal(s.coordinates, before)
    for name in ("out.pdb", "out.cif"):
        s.write(str(tmp_path / name))
        text = (tmp_path / name).read_text().lower()
        assert "nan" not in text and "inf" not in text


def program_initial_terms(tmp_path, path):
    """The option form's initial energy terms at full precision, from its --result record."""
    subprocess.run([os.environ["PROTMIN_EXE"], "-q", "-n", "0", "--result", "r.json", "-o", "out.pdb", path],
                   cwd=tmp_path, check=True)
    return json.loads((tmp_path / "r.json").read_text())["initial"]


def test_whole_entry_as_the_program_reads_it_and_nothing_on_stdout(tmp_path, capfd):
    s = protmin.Structure(COMPLEX)
    start = s.energies()
    s.minimize(methods=["SD"], steps=[5])
    out, _ = capfd.readouterr()
    assert out == ""
    # One name per term: every term of the program's record, under the same name.
    program = program_initial_terms(tmp_path, COMPLEX)
    assert set(program) <= set(start)
    for name, value in program.items():
        assert start[name] == pytest.approx(value, rel=1e-6, abs=1e-9), name
    assert isinstance(s.notes, list) and all(isinstance(n, str) for n in s.notes)
    assert "Chains: 2 (residues per chain: A 73, B 20), minimised together" in s.notes
    built = int(next(n for n in s.notes if n.startswith("Hydrogens built: ")).split(": ")[1])
    assert sum(a.element == "H" for a in s.atoms) == built


def test_atoms_carry_the_entry_numbering():
    s = protmin.Structure(COMPLEX)
    atoms = s.atoms
    assert len(atoms) == s.atom_count
    assert [a.serial for a in atoms] == list(range(1, s.atom_count + 1))
    # Residues in file order with chain, number and insertion code as written
    # (A -2 ... 16A ... 72, then B 101 ... 120).
    expected, seen = [], []
    with open(COMPLEX) as f:
        for line in f:
            if line.startswith("ATOM"):
                key = (line[21], int(line[22:26]), line[26], line[17:20])
                if not expected or expected[-1] != key:
                    expected.append(key)
    for a in atoms:
        key = (a.chain, a.residue_number, a.insertion_code, a.residue_name)
        if not seen or seen[-1][0] != key:
            seen.append((key, a.residue))
    assert [k for k, _ in seen] == expected
    assert [i for _, i in seen] == list(range(1, s.residue_count + 1))
    assert ("A", 16, "A", "SER") in expected and expected[0] == ("A", -2, " ", "MET")
    first = atoms[0]
    assert (first.name, first.element) == ("N", "N")


@pytest.fixture
def trpcage_twice(tmp_path):
    """Trp-cage as chain A, then after a TER a copy 40 A away as chain B."""
    with open(TRPCAGE) as f:
        atoms = [l for l in f if l.startswith("ATOM")]
    moved = [l[:21] + "B" + l[22:30] + "%8.3f" % (float(l[30:38]) + 40.0) + l[38:] for l in atoms]
    path = tmp_path / "twice.pdb"
    path.write_text("".join(l[:21] + "A" + l[22:] for l in atoms) + "TER\n" + "".join(moved) + "END\n")
    return str(path)


def his_names(s):
    return {a.name for a in s.atoms if a.residue_name == "HIS"}


# Each check fails for the structure read with the defaults.
@pytest.mark.parametrize("path, options, check", [
    (COMPLEX, {"hydrogens": False},
     lambda s: not any(a.element == "H" for a in s.atoms) and any(n.startswith("No hydrogens") for n in s.notes)),
    (COMPLEX, {"his": "HIE"}, lambda s: "HE2" in his_names(s) and "HD1" not in his_names(s)),
    (os.path.join(DATA, "entries", "nmr_noh.pdb"), {"model": 2},
     lambda s: any(n.startswith("Models: 2 in the file; model 2 ") for n in s.notes)),
    ("trpcage_twice", {"whole_entry": False},
     lambda s: s.residue_count == 20 and {a.chain for a in s.atoms} == {"A"}
     and any("after the first TER" in n for n in s.notes)),
])
def test_load_options_reach_the_reader(request, path, options, check):
    if not os.path.isabs(path):  # a fixture's name
        path = request.getfixturevalue(path)
    assert check(protmin.Structure(path, **options))
    assert not check(protmin.Structure(path))


def test_side_chains_are_rebuilt_when_asked(tmp_path):
    path = tmp_path / "no_cg.pdb"
    with open(TRPCAGE) as f:  # Trp-cage without the CG of its Leu 2
        path.write_text("".join(l for l in f if not (l.startswith("ATOM") and l[12:16] == " CG " and l[22:26] == "   2")))
    rebuilt = protmin.Structure(str(path), rebuild_side_chains=True)
    assert rebuilt.atom_count == protmin.Structure(TRPCAGE).atom_count
    assert any(n.startswith("Side-chain atoms built: 1 atom") for n in rebuilt.notes)
    assert protmin.Structure(str(path)).atom_count == rebuilt.atom_count - 1
    fresh = protmin.Structure(TRPCAGE, rebuild_hydrogens=True)
    assert fresh.atom_count == protmin.Structure(TRPCAGE).atom_count
    assert any(n.startswith("Hydrogens discarded: all ") for n in fresh.notes)
    with pytest.raises(ValueError):
        protmin.Structure(TRPCAGE, his="HIX")


@pytest.fixture
def malformed(tmp_path):
    """Trp-cage with one hydrogen record whose x is not a number: left out and rebuilt."""
    path = tmp_path / "malformed.pdb"
    with open(TRPCAGE) as f:
        lines = f.readlines()
    k = next(i for i, l in enumerate(lines) if l.startswith("ATOM") and l[12:16] == " HA ")
    lines[k] = lines[k][:30] + "1-2-3-4-" + lines[k][38:]
    path.write_text("".join(lines))
    return str(path)


def test_library_messages_arrive_as_warnings(malformed, capfd):
    with pytest.warns(protmin.ProtminWarning, match=re.escape("ATOM format invalid ! [column 31-38 is not one number]")):
        s = protmin.Structure(malformed)
    assert "Left out: 1 malformed ATOM records" in s.notes
    assert issubclass(protmin.ProtminWarning, UserWarning)
    # A failing call still hands over what it said: the five-argument reading of
    # an entry numbered from -2 refuses it.
    with pytest.warns(protmin.ProtminWarning, match="ATOM format invalid"):
        with pytest.raises(protmin.Error) as refused:
            protmin.Structure(COMPLEX, whole_entry=False)
    assert refused.value.status == 3
    # Warnings made errors by a filter are raised as such.
    with warnings.catch_warnings():
        warnings.simplefilter("error", protmin.ProtminWarning)
        with pytest.raises(protmin.ProtminWarning):
            protmin.Structure(malformed)
    assert capfd.readouterr().out == ""


def test_messages_while_another_thread_minimises(malformed, capfd):
    busy = protmin.Structure(TRPCAGE)
    worker = threading.Thread(target=lambda: busy.minimize(methods=["LBFGS"], steps=[200], tolerance=0.0))
    worker.start()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for _ in range(3):
            protmin.Structure(malformed)
        worker.join()
    said = [str(w.message) for w in caught if w.category is protmin.ProtminWarning]
    assert said == ["ATOM format invalid ! [column 31-38 is not one number]"] * 3
    assert capfd.readouterr().out == ""
    # The sink is handed back: a fresh structure still warns, once.
    with pytest.warns(protmin.ProtminWarning) as again:
        protmin.Structure(malformed)
    assert len(again) == 1


def test_forces_are_minus_the_gradient_of_the_total():
    s = protmin.Structure(COMPLEX)
    forces = s.forces()
    assert forces.shape == (s.atom_count, 3)
    x0 = s.coordinates
    h = 1e-5
    for atom, k in [(0, 0), (1, 2), (400, 1), (s.atom_count - 1, 0)]:
        x = x0.copy()
        x[atom, k] += h
        s.coordinates = x
        up = s.energies()["total"]
        x[atom, k] -= 2 * h
        s.coordinates = x
        down = s.energies()["total"]
        assert forces[atom, k] == pytest.approx(-(up - down) / (2 * h), abs=1e-4 * (1 + abs(forces[atom, k])))
    s.coordinates = x0
    assert s.forces("classic").shape == (s.atom_count, 3)
    with pytest.raises(ValueError):
        s.forces("amber")


def test_version_is_the_project_version():
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as f:
        project = re.search(r"project\(protmin VERSION (\S+)", f.read()).group(1)
    assert protmin.__version__ == project
    shown = subprocess.run([os.environ["PROTMIN_EXE"], "--version"], capture_output=True, text=True).stdout
    assert shown.splitlines()[0] == "protmin " + project


def test_selections_fixed_atoms_restraints_and_solvent():
    s = protmin.Structure(COMPLEX)
    built = numpy.array([a.built for a in s.atoms])
    assert built.sum() == int(next(n for n in s.notes if n.startswith("Hydrogens built: ")).split(": ")[1]) + 1  # OXT
    assert (s.select("built") == built).all()
    backbone = s.select("backbone")
    start = s.coordinates
    s.set_fixed(backbone)
    s.minimize(steps=[30])
    moved = numpy.abs(s.coordinates - start).max(axis=1)
    assert (moved[backbone] == 0).all() and moved[~backbone].max() > 0
    with pytest.raises(protmin.Error):
        s.set_restraints(s.select("ca"), 10.0)  # CA atoms are fixed
    s.set_fixed([])
    s.set_restraints(s.select("heavy and not built"), 10.0)
    e = s.energies()
    assert e["restraint"] > 0  # the structure has moved since it was loaded
    assert e["total"] == pytest.approx(sum(v for k, v in e.items() if k not in ("total", "restraint")), rel=1e-12)
    s.set_solvent("gb")
    gb = s.energies()
    assert gb["gb"] < 0 < gb["sa"]
    assert gb["total"] == pytest.approx(e["total"] + gb["gb"] + gb["sa"], rel=1e-12)
    with pytest.raises(protmin.Error, match="matches no atom"):
        s.select("chain Q")
    kept = protmin.Structure(os.path.join(DATA, "entries", "complex.pdb"))
    stripped = protmin.Structure(os.path.join(DATA, "entries", "complex.pdb"), strip=True)
    assert any(n.startswith("Kept: ") for n in kept.notes) and not any(n.startswith("Kept: ") for n in stripped.notes)
    assert kept.energies()["total"] != stripped.energies()["total"]


def test_cutoff_counts_near_pairs_and_forces_follow_it():
    s = protmin.Structure(os.path.join(DATA, "entries", "complex.pdb"))  # kept atoms too
    whole = s.energies()
    assert s.cutoff == 0
    s.cutoff = 9.0
    cut = s.energies()
    assert cut["bond"] == whole["bond"] and cut["vdw14"] == whole["vdw14"]
    assert cut["vdw"] != whole["vdw"] and cut["elec"] != whole["elec"]
    f = s.forces()
    x = s.coordinates.copy()
    h = 1e-5
    for atom in (0, s.atom_count // 2):
        moved = x.copy()
        moved[atom, 0] += h
        s.coordinates = moved
        up = s.energies()["total"]
        moved[atom, 0] -= 2 * h
        s.coordinates = moved
        down = s.energies()["total"]
        assert -(up - down) / (2 * h) == pytest.approx(f[atom, 0], abs=1e-4 * (1 + abs(f[atom, 0])))
    s.coordinates = x
    with pytest.raises(protmin.Error):
        s.cutoff = 2.0
    s.cutoff = 0
    assert s.energies()["total"] == whole["total"]


def test_modified_residues_read_as_their_parent_or_as_other_records():
    path = os.path.join(DATA, "entries", "modified.pdb")
    parent = protmin.Structure(path)
    other = protmin.Structure(path, modified="other")
    assert parent.residue_count > other.residue_count  # kept in the chain, not cut out of it
    assert any(" as MET" in n for n in parent.notes)
    with pytest.raises(ValueError, match="modified must be parent or other"):
        protmin.Structure(path, modified="keep")
