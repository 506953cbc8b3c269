/*
 * Returns the version text set at compile time by the PROTMIN_VERSION_STRING macro.
 */
#include "protmin/version.h"

namespace protmin {

const char* version() noexcept { return PROTMIN_VERSION_STRING; }

}  // namespace protmin
