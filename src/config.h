// Where the force-field data lives: $PROTMIN_DATA if set, else the copy installed
// beside the binary (<prefix>/share/protmin/dat), else the source tree's dat/.
#pragma once

#include <string>

std::string dataDirectory();
