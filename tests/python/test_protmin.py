"""The Python module against the library's own results and invariants."""
import math
import os
import threading

import numpy
import pytest

import protmin

DATA = os.environ["PROTMIN_TEST_STRUCTURES"]
TRPCAGE = os.path.join(DATA, "trpcage.pdb")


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
    terms = [k for k in start if k != "TOTAL"]
    assert start["TOTAL"] == pytest.approx(sum(start[k] for k in terms), rel=1e-12)
    phases = s.minimize(methods=["SD", "LBFGS"], steps=[20, 200], tolerance=0.5)
    assert [p["method"] for p in phases] == ["SD", "LBFGS"]
    assert all(p["stopped_by"] in ("steps", "tolerance", "no progress") for p in phases)
    # The force-field objective is the reported TOTAL: the last phase's energy is
    # what the report gives for the structure handed back.
    end = s.energies()
    assert end["TOTAL"] == pytest.approx(phases[-1]["energy"], rel=1e-9)
    assert end["TOTAL"] < start["TOTAL"]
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
    one, two, other = (protmin.Structure(four_residues) for _ in range(3))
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
    assert math.isfinite(s.energies()["TOTAL"])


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
