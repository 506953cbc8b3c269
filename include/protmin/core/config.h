// Where the force-field data lives: $PROTMIN_DATA if set, else the copy installed
// beside the running binary (<bin>/../share/protmin/dat), else the library's
// default: the source tree's dat/ in the build tree, the install prefix's
// share/protmin/dat once installed.
#pragma once

#include <string>

namespace protmin {

std::string dataDirectory();

}  // namespace protmin
