// Where the force-field data lives, first found wins:
//   1. $PROTMIN_DATA;
//   2. a directory the embedding program chose (setDataDirectory; the Python
//      package passes the copy it ships);
//   3. the installed copy relative to the library's own file: beside a shared
//      libprotmin, <libdir>/../share/protmin/dat; for the static library, beside
//      the executable it is linked into, <bin>/../share/protmin/dat. An install
//      prefix moved as a whole therefore still finds its data;
//   4. the library's compiled-in default: the source tree's dat/ in the build
//      tree, the configured prefix's share/protmin/dat once installed.
// The steps 3 and 4 count only when the directory holds parm94.dat (4 is the
// answer of last resort either way).
#pragma once

#include <string>

namespace protmin {

std::string dataDirectory();

// Step 2 above for the whole process; an empty string takes it back.
void setDataDirectory(const std::string& directory);

}  // namespace protmin
