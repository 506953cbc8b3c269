"""Protein structures under the AMBER parm94 force field: energies, forces,
minimisation, torsions, clashes (docs/python.md)."""
import os as _os

from . import _protmin
from ._protmin import Atom, Error, ProtminWarning, Structure, __version__, data_directory

__all__ = ["Atom", "Error", "ProtminWarning", "Structure", "data_directory", "__version__"]

for _name in ("Atom", "Error", "ProtminWarning", "Structure", "data_directory"):
    try:
        globals()[_name].__module__ = __name__
    except (AttributeError, TypeError):
        pass


def _find_data():
    """The data a wheel carries (data/), else the install prefix's, found from here."""
    here = _os.path.dirname(_os.path.abspath(__file__))
    for candidate in (_os.path.join(here, "data"), _os.path.join(here, _protmin._data_from_package)):
        if _os.path.isfile(_os.path.join(candidate, "parm94.dat")):
            return _os.path.normpath(candidate)
    return None


# PROTMIN_DATA still wins over this (data_directory()).
_data = _find_data()
if _data is not None:
    _protmin._set_data_directory(_data)
del _data
