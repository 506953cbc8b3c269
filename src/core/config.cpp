#include "protmin/core/config.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#if defined(__GLIBC__)
#include <dlfcn.h>
#include <link.h>
#endif

// Relative paths from the installed library's directory and from the programs'
// directory to the installed data, worked out at configure time.
#ifndef PROTMIN_DATA_FROM_LIBDIR
#define PROTMIN_DATA_FROM_LIBDIR "../share/protmin/dat"
#endif
#ifndef PROTMIN_DATA_FROM_BINDIR
#define PROTMIN_DATA_FROM_BINDIR "../share/protmin/dat"
#endif

namespace protmin {

namespace {

namespace fs = std::filesystem;

struct Chosen {
    std::mutex lock;
    std::string directory;
};

Chosen& chosen() {
    static Chosen* c = new Chosen;  // usable from static destructors too
    return *c;
}

bool holdsData(const fs::path& directory) {
    std::error_code ec;
    return fs::is_regular_file(directory / "parm94.dat", ec);
}

// The shared object this code was loaded from, or empty when it is linked into
// the executable itself (whose link map entry has no name).
fs::path ownSharedObject() {
#if defined(__GLIBC__)
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&holdsData), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
        std::error_code ec;
        const fs::path object = fs::absolute(map->l_name, ec);
        if (!ec) return object;
    }
#endif
    return {};
}

}  // namespace

void setDataDirectory(const std::string& directory) {
    Chosen& c = chosen();
    const std::lock_guard<std::mutex> hold(c.lock);
    c.directory = directory;
}

std::string dataDirectory() {
    if (const char* env = std::getenv("PROTMIN_DATA"); env != nullptr && *env != '\0') return env;
    {
        Chosen& c = chosen();
        const std::lock_guard<std::mutex> hold(c.lock);
        if (!c.directory.empty()) return c.directory;
    }
    std::error_code ec;
    if (const fs::path object = ownSharedObject(); !object.empty()) {
        const fs::path beside = (object.parent_path() / PROTMIN_DATA_FROM_LIBDIR).lexically_normal();
        if (holdsData(beside)) return beside.string();
    }
    if (const fs::path exe = fs::read_symlink("/proc/self/exe", ec); !ec) {
        const fs::path beside = (exe.parent_path() / PROTMIN_DATA_FROM_BINDIR).lexically_normal();
        if (holdsData(beside)) return beside.string();
    }
    return PROTMIN_DEFAULT_DATA_DIR;
}

}  // namespace protmin
