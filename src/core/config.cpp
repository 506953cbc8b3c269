#include "protmin/core/config.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace protmin {

std::string dataDirectory() {
    if (const char* env = std::getenv("PROTMIN_DATA"); env != nullptr && *env != '\0') return env;
    // An installed binary lives in <prefix>/bin and finds its data in <prefix>/share.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto installed = exe.parent_path().parent_path() / PROTMIN_INSTALL_DATA_SUFFIX;
        if (std::filesystem::is_regular_file(installed / "parm94.dat", ec)) return installed.string();
    }
    return PROTMIN_DEFAULT_DATA_DIR;
}

}  // namespace protmin
