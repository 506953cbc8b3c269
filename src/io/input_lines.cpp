/*
 * Gives the lines of an input file one at a time, reading it through LineReader or, when its first
 * two bytes are the gzip magic, by inflating it in 64 KiB chunks. The constructor picks one of the
 * two paths once and refuses other known compressions. next() then takes lines from the Gzip
 * state, which keeps unreturned inflated text in `text` from `pos` on and calls fill() only when
 * no newline is left. verifyRest() can be called after reading stops, so damage past the last line
 * read still throws.
 */
#include "io/input_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

namespace protmin {

namespace {

// Size of both the compressed input buffer and the inflate output buffer, so one inflate pass adds
// at most this much text.
constexpr std::size_t kChunk = 64 * 1024;

// Compressions protmin does not inflate, by their first bytes; null for none of them.
const char* otherCompression(const unsigned char* head, std::size_t n) {
    // A magic matches only when at least `size` bytes were read, so a file shorter than the magic
    // never matches it.
    const auto starts = [&](const char* magic, std::size_t size) {
        return n >= size && std::memcmp(head, magic, size) == 0;
    };
    if (starts("BZh", 3)) return "bzip2";
    // The size 6 counts the embedded '\0', so memcmp compares that byte as part of the magic.
    if (starts("\xFD" "7zXZ\0", 6)) return "xz";
    if (starts("\x28\xB5\x2F\xFD", 4)) return "zstd";
    if (starts("PK\x03\x04", 4)) return "zip";
    return nullptr;
}

}  // namespace

// Inflation state for a gzip input, made only by the constructor once the magic is seen. It owns
// the descriptor and the zlib stream, and the destructor releases both.
struct InputLines::Gzip {
    int fd = -1;
    z_stream zs{};
    bool inMember = true;  // inside a gzip member: the data may not end here
    // Set once the file ends between members; fill() then returns false without reading.
    bool finished = false;
    std::vector<unsigned char> in = std::vector<unsigned char>(kChunk);
    std::vector<char> out = std::vector<char>(kChunk);
    std::string text;  // inflated, not yet returned from `pos` on
    // `number` counts the lines returned so far and feeds lineNumber() and the error messages.
    std::size_t pos = 0, number = 0;

    ~Gzip() {
        inflateEnd(&zs);
        if (fd >= 0) ::close(fd);
    }

    // More compressed bytes; false at the end of the file.
    bool readMore(const std::string& file) {
        while (true) {
            // EINTR is retried; any other read error throws with the number of the line being
            // read.
            const ssize_t n = ::read(fd, in.data(), in.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                throw Error(ErrorKind::BadInput, "Cannot read " + file + ": " + std::generic_category().message(errno) +
                                                     " (line " + std::to_string(number + 1) + ")");
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(n);
            // A zero-byte read leaves avail_in at 0 and reports the end of the file.
            return n > 0;
        }
    }

    // Appends inflated text; false once every member has been inflated. Members
    // follow one another (as `cat a.gz b.gz` makes them); anything else after one
    // is damage.
    bool fill(const std::string& file) {
        // Drops the text next() has already returned, so `text` holds only unread text from index
        // 0; next() relies on this when it sets `searched`.
        if (pos > 0) {
            text.erase(0, pos);
            pos = 0;
        }
        const std::string where = " after line " + std::to_string(number);
        while (!finished) {
            // Input that ends inside a member means the data is cut short; input that ends between
            // members is a clean end.
            if (zs.avail_in == 0 && !readMore(file)) {
                if (inMember)
                    throw Error(ErrorKind::BadInput, "Cannot read " + file + ": the gzip data ends early" + where +
                                                         " (the file is cut short)");
                finished = true;
                break;
            }
            // More input after a member's end means another member follows, so the stream is reset
            // to read a new gzip header; bytes that are not one make inflate fail below.
            if (!inMember) {
                if (inflateReset(&zs) != Z_OK) throw Error(ErrorKind::BadInput, "Cannot read " + file + ": gzip error");
                inMember = true;
            }
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            const std::size_t produced = out.size() - zs.avail_out;
            if (rc == Z_MEM_ERROR) throw std::bad_alloc();
            // Z_BUF_ERROR only means no progress was possible with this input, so the loop reads
            // more; any code other than Z_OK is damage.
            if (rc == Z_STREAM_END) inMember = false;
            else if (rc != Z_OK && rc != Z_BUF_ERROR)
                throw Error(ErrorKind::BadInput, "Cannot read " + file + ": damaged gzip data" + where + " (" +
                                                     (zs.msg != nullptr ? zs.msg : "inflate failed") + ")");
            text.append(out.data(), produced);
            // A pass that inflates nothing, such as a header or a member's end, loops again, so
            // true always means text was added.
            if (produced > 0) return true;
        }
        return false;
    }
};

InputLines::InputLines(const std::string& path) : path_(path), file_("input file " + path) {
    const std::string cannot = "Cannot read input file " + path;
    struct stat st {};
    // Only a regular file is looked into before it is read: the first bytes of a
    // pipe would be gone.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // pread takes the first bytes without moving the file offset, so the gzip reader's read()
        // still starts at byte 0.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw Error(ErrorKind::BadInput, cannot);
        unsigned char head[6] = {};
        const ssize_t n = ::pread(fd, head, sizeof head, 0);
        const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (got >= 2 && head[0] == 0x1f && head[1] == 0x8b) {
            // Once gzip_ holds the descriptor, a throw below still closes it, because a
            // constructed member is destroyed when the constructor throws.
            gzip_ = std::make_unique<Gzip>();
            gzip_->fd = fd;
            const int rc = inflateInit2(&gzip_->zs, 15 + 16);  // gzip wrapping only
            if (rc == Z_MEM_ERROR) throw Error(ErrorKind::NoMemory, "Not enough memory to read " + file_);
            if (rc != Z_OK) throw Error(ErrorKind::BadInput, cannot + ": gzip error");
            return;
        }
        ::close(fd);
        if (const char* kind = otherCompression(head, got))
            throw Error(ErrorKind::BadInput, cannot + ": it is compressed with " + kind +
                                                 "; protmin reads plain or gzip-compressed files");
    }
    // Reached for plain regular files and for paths that are not regular files or that stat cannot
    // see, such as a pipe; LineReader decides whether the path opens.
    std::string why;
    if (!plain_.open(path, false, why)) throw Error(ErrorKind::BadInput, cannot);
}

InputLines::~InputLines() = default;

void InputLines::verifyRest() {
    if (gzip_ == nullptr) return;
    // Each filled chunk is marked read at once, so `text` stays about one chunk long while the
    // rest is inflated and checked.
    try {
        while (gzip_->fill(file_)) gzip_->pos = gzip_->text.size();
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::NoMemory, "Not enough memory to read " + file_);
    }
}

std::size_t InputLines::lineNumber() const { return gzip_ != nullptr ? gzip_->number : plain_.lineNumber(); }

bool InputLines::next(std::string& line) {
    if (gzip_ == nullptr) return readLine(plain_, line, file_, ErrorKind::BadInput);
    Gzip& g = *gzip_;
    try {
        line.clear();
        // The search for '\n' resumes where the previous pass stopped, so a long line is not
        // scanned again from its start after every fill.
        std::size_t searched = g.pos;
        while (true) {
            const std::size_t newline = g.text.find('\n', searched);
            if (newline != std::string::npos) {
                line.assign(g.text, g.pos, newline - g.pos);
                g.pos = newline + 1;
                break;
            }
            // Three bytes of slack for a byte-order mark not yet taken off.
            if (g.text.size() - g.pos > kLineMax + 3)
                throw Error(ErrorKind::BadInput, "Cannot read " + file_ + ": line " + std::to_string(g.number + 1) +
                                                     " is longer than " + std::to_string(kLineMax) + " bytes");
            // `had` is the length of unread text before fill(); once fill() erases the returned
            // part, it is exactly where the new text begins.
            const std::size_t had = g.text.size() - g.pos;
            // At the end, unread text without a final '\n' is still returned as the last line;
            // only an empty remainder ends the file.
            if (!g.fill(file_)) {
                if (g.pos == g.text.size()) return false;
                line.assign(g.text, g.pos);
                g.pos = g.text.size();
                break;
            }
            searched = had;  // fill() moved the unread text to the front
        }
        ++g.number;
        // A UTF-8 byte-order mark is removed from the first line only, and before the exact length
        // check below.
        if (g.number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::NoMemory, "Not enough memory to read " + file_ + " (line " +
                                             std::to_string(g.number + 1) + ")");
    }
    // The exact limit, checked after the mark is gone; g.number already counts this line, so no +1
    // here, unlike the messages above.
    if (line.size() > kLineMax)
        throw Error(ErrorKind::BadInput, "Cannot read " + file_ + ": line " + std::to_string(g.number) +
                                             " is longer than " + std::to_string(kLineMax) + " bytes");
    return true;
}

}  // namespace protmin
