#include "io/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace protmin {

namespace {

// The temporary file being written, for the signal handler; empty when none.
// Written only outside the handler, with the handler reading a complete string.
char pendingTemporary[4096];
volatile std::sig_atomic_t pendingSet = 0;

extern "C" void removePendingAndReraise(int signal) {
    if (pendingSet != 0) ::unlink(pendingTemporary);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates a fresh temporary file beside `path`; -1 when it cannot.
int makeTemporary(const std::string& path, std::string& name) {
    name = directoryOf(path) + "/.protmin-XXXXXX";
    if (name.size() >= sizeof pendingTemporary) return -1;
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return -1;
    std::memcpy(pendingTemporary, name.c_str(), name.size() + 1);
    pendingSet = 1;
    return fd;
}

void dropTemporary(const std::string& name) {
    ::unlink(name.c_str());
    pendingSet = 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& contents, std::string& error) {
    std::string temporary;
    const int fd = makeTemporary(path, temporary);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Files are created as the process's umask allows, like any other output.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    if (!ok) error = std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && isDirectory(path)) {
        ok = false;
        error = "it is a directory";
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok) {
        pendingSet = 0;
        return true;
    }
    dropTemporary(temporary);
    return false;
}

bool canCreate(const std::string& path, std::string& error) {
    if (isDirectory(path)) {
        error = "it is a directory";
        return false;
    }
    std::string temporary;
    const int fd = makeTemporary(path, temporary);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    ::close(fd);
    dropTemporary(temporary);
    return true;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void protectOutputsFromSignals() {
    std::signal(SIGXFSZ, SIG_IGN);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = removePendingAndReraise;
        sigemptyset(&action.sa_mask);
        ::sigaction(s, &action, nullptr);
    }
}

}  // namespace protmin
