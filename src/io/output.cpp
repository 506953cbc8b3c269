#include "io/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace protmin {

namespace {

// The temporary files being written, for the signal handler. A slot's name is
// complete before the slot is marked taken, so the handler never reads half of one.
constexpr int kSlots = 4;
char pendingTemporary[kSlots][4096];
volatile std::sig_atomic_t pendingSet[kSlots] = {};

extern "C" void removePendingAndReraise(int signal) {
    for (int k = 0; k < kSlots; ++k)
        if (pendingSet[k] != 0) ::unlink(pendingTemporary[k]);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why what stands at `path` must not be replaced; null when nothing does (a
// dangling link included) or a regular file, directly or through a link.
const char* unfitTarget(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (S_ISFIFO(st.st_mode)) return "it is a named pipe";
    if (S_ISSOCK(st.st_mode)) return "it is a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device";
    return "it is not a regular file";
}

// The temporary file beside the target would fit where the target's own name
// does not, and the rename would fail only after the whole run.
bool nameFits(const std::string& path) {
    if (path.size() >= PATH_MAX) return false;
    long longest = ::pathconf(directoryOf(path).c_str(), _PC_NAME_MAX);
    if (longest < 0) longest = NAME_MAX;
    return baseName(path).size() <= static_cast<std::size_t>(longest);
}

// Creates a fresh temporary file beside `path`, its mode as the umask allows.
bool openTemporary(const std::string& path, OutputFile& out, std::string& error) {
    out.path = path;
    out.temporary = directoryOf(path) + "/.protmin-XXXXXX";
    out.fd = out.temporary.size() < sizeof pendingTemporary[0] ? ::mkstemp(out.temporary.data()) : -1;
    if (out.fd < 0) {
        error = std::strerror(out.temporary.size() < sizeof pendingTemporary[0] ? errno : ENAMETOOLONG);
        out.temporary.clear();
        return false;
    }
    for (int k = 0; k < kSlots && out.slot < 0; ++k) {
        if (pendingSet[k] != 0) continue;
        std::memcpy(pendingTemporary[k], out.temporary.c_str(), out.temporary.size() + 1);
        pendingSet[k] = 1;
        out.slot = k;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(out.fd, 0666 & ~mask);
    return true;
}

}  // namespace

OutputFile::~OutputFile() { dropOutput(*this); }

bool isStandardOutputName(const std::string& path) { return path == "-" || path == "/dev/stdout"; }

bool isStreamName(const std::string& path) {
    return isStandardOutputName(path) || path == "/dev/stderr" || path == "/dev/null";
}

bool openOutput(const std::string& path, OutputFile& out, std::string& error) {
    if (!isStreamName(path)) {
        if (const char* why = unfitTarget(path)) return error = why, false;
        if (!nameFits(path)) return error = std::strerror(ENAMETOOLONG), false;
        return openTemporary(path, out, error);
    }
    out.path = path;
    // A duplicate, so that standard output can be silenced for the report and
    // still carry this output.
    out.fd = path == "/dev/null"     ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
             : path == "/dev/stderr" ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)
                                     : ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (out.fd < 0) return error = std::strerror(errno), false;
    return true;
}

void writeOutput(OutputFile& out, const std::string& text) {
    std::size_t done = 0;
    while (out.error == 0 && done < text.size()) {
        const ssize_t n = ::write(out.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) out.error = n < 0 ? errno : EIO;
        else done += static_cast<std::size_t>(n);
    }
}

bool commitOutput(OutputFile& out, std::string& error) {
    int problem = out.error;
    if (::close(out.fd) != 0 && problem == 0) problem = errno;
    out.fd = -1;
    if (problem != 0) {
        error = std::strerror(problem);
    } else if (!out.temporary.empty()) {
        // Checked again: something may have taken the name during the run.
        if (const char* why = unfitTarget(out.path)) {
            error = why;
            problem = -1;
        } else if (std::rename(out.temporary.c_str(), out.path.c_str()) != 0) {
            problem = errno;
            error = std::strerror(problem);
        } else {
            out.temporary.clear();
        }
    }
    dropOutput(out);
    return problem == 0;
}

void dropOutput(OutputFile& out) {
    if (out.fd >= 0) ::close(out.fd);
    out.fd = -1;
    if (!out.temporary.empty()) ::unlink(out.temporary.c_str());
    out.temporary.clear();
    if (out.slot >= 0) pendingSet[out.slot] = 0;
    out.slot = -1;
}

bool writeFileAtomically(const std::string& path, const std::string& contents, std::string& error) {
    OutputFile out;
    if (const char* why = unfitTarget(path)) return error = why, false;
    if (!openTemporary(path, out, error)) return false;
    writeOutput(out, contents);
    return commitOutput(out, error);
}

bool canCreate(const std::string& path, std::string& error) {
    if (const char* why = unfitTarget(path)) return error = why, false;
    if (!nameFits(path)) return error = std::strerror(ENAMETOOLONG), false;
    OutputFile probe;
    return openTemporary(path, probe, error);  // dropped on the way out
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

namespace {

// The directory resolved (links, "..", "."), the name itself kept: a link at the
// name is what gets replaced. The name as given when the directory is absent.
std::string resolvedPath(const std::string& path) {
    char* directory = ::realpath(directoryOf(path).c_str(), nullptr);
    if (directory == nullptr) return path;
    std::string resolved = directory;
    std::free(directory);
    return (resolved == "/" ? "" : resolved) + "/" + baseName(path);
}

}  // namespace

bool sameOutput(const std::string& a, const std::string& b) {
    return sameFile(a, b) || resolvedPath(a) == resolvedPath(b);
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
