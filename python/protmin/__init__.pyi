from ._protmin import Atom as Atom
from ._protmin import Error as Error
from ._protmin import ProtminWarning as ProtminWarning
from ._protmin import Structure as Structure
from ._protmin import __version__ as __version__
from ._protmin import data_directory as data_directory

__all__ = ["Atom", "Error", "ProtminWarning", "Structure", "data_directory", "__version__"]
