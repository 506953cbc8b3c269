/*
 * Reads a file through a raw descriptor in 64 KiB chunks. next() assembles each line across chunk
 * boundaries, removes a leading byte-order mark once, and reports end, overlong lines, read errors
 * and allocation failure as distinct statuses. readLine turns those statuses into thrown Errors
 * naming the file and line, and readTable feeds tab-split rows to a callback.
 */
#include "core/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <sstream>
#include <system_error>

namespace protmin {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

std::string reasonOf(int error) { return std::generic_category().message(error); }

}  // namespace

LineReader::~LineReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineReader::open(const std::string& path, bool regularOnly, std::string& why) {
    // Without O_NONBLOCK, opening a FIFO nobody writes to would wait for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
    if (fd < 0) {
        why = reasonOf(errno);
        return false;
    }
    // The type is checked on the opened descriptor, not the path, so the file checked is the one
    // read.
    if (regularOnly) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            why = "not a regular file";
            return false;
        }
    }
    // The old descriptor is closed only after the new one has opened and passed the check, so a
    // failed open leaves the reader as it was; the reset restarts numbering at 1 and checks for
    // the mark again.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    pos_ = end_ = number_ = 0;
    newline_ = atEnd_ = markChecked_ = false;
    return true;
}

LineStatus LineReader::next(std::string& line) {
    line.clear();
    newline_ = false;
    // Counted before reading so that a failing line reports its own number; the End case below
    // takes it back.
    ++number_;
    try {
        if (chunk_.size() != kChunk) chunk_.resize(kChunk);
        while (true) {
            if (pos_ == end_) {
                if (atEnd_ || fd_ < 0) break;
                const ssize_t n = ::read(fd_, chunk_.data(), chunk_.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    failure_ = reasonOf(errno);
                    return LineStatus::ReadError;
                }
                if (n == 0) {
                    atEnd_ = true;
                    break;
                }
                pos_ = 0;
                end_ = static_cast<std::size_t>(n);
            }
            const char* from = chunk_.data() + pos_;
            const void* found = std::memchr(from, '\n', end_ - pos_);
            const std::size_t take = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - from)
                                                      : end_ - pos_;
            // Three bytes of slack for a byte-order mark not yet taken off.
            if (line.size() + take > kLineMax + 3) return LineStatus::TooLong;
            line.append(from, take);
            if (!markChecked_ && line.size() >= 3) {
                markChecked_ = true;
                if (line.compare(0, 3, kByteOrderMark) == 0) line.erase(0, 3);
            }
            pos_ += take;
            if (found != nullptr) {
                ++pos_;
                newline_ = true;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        return LineStatus::NoMemory;
    }
    // An empty line is still a Line when its '\n' was seen: "a\n\n" gives "a", "", then End.
    if (!newline_ && line.empty()) {
        --number_;
        return LineStatus::End;
    }
    // Once a line has been returned, the mark counts as checked even if that line was under three
    // bytes, so a later line beginning with those bytes keeps them.
    markChecked_ = true;
    return line.size() > kLineMax ? LineStatus::TooLong : LineStatus::Line;
}

bool readLine(LineReader& in, std::string& line, const std::string& file, ErrorKind kind) {
    const std::string where = " (line " + std::to_string(in.lineNumber() + 1) + ")";
    switch (in.next(line)) {
    case LineStatus::Line:
        return true;
    case LineStatus::End:
        return false;
    case LineStatus::TooLong:
        throw Error(kind, "Cannot read " + file + ": line " + std::to_string(in.lineNumber()) + " is longer than " +
                              std::to_string(kLineMax) + " bytes");
    case LineStatus::ReadError:
        throw Error(kind, "Cannot read " + file + ": " + in.failure() + where);
    case LineStatus::NoMemory:
        break;
    }
    throw Error(ErrorKind::NoMemory, "Not enough memory to read " + file + where);
}

std::vector<std::string> splitFields(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

void readTable(const std::string& path, const std::string& what,
               const std::function<bool(const std::vector<std::string>&)>& row) {
    LineReader in;
    std::string why;
    if (!in.open(path, true, why)) throw Error(ErrorKind::DataMissing, "Cannot open " + path);
    std::string line;
    while (readLine(in, line, path, ErrorKind::DataMissing)) {
        if (line.empty() || line[0] == '#') continue;
        if (!row(splitFields(line, '\t')))
            throw Error(ErrorKind::DataMissing,
                        "Damaged " + what + " " + path + ", line " + std::to_string(in.lineNumber()));
    }
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace protmin
