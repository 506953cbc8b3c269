// input_lines: the lines of a structure file as the entry reader takes them,
// from a plain file or a gzip-compressed one. Compression is known by the file's
// first bytes, never by its name alone: a .gz that is plain text reads as text,
// and a compressed file named .pdb still reads. gzip data is inflated as it is
// read, one line at a time, so a highly compressed file costs no more memory
// than its longest line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/line_reader.h"

namespace protmin {

class InputLines {
public:
    // Throws Error (BadInput) when the file cannot be opened ("Cannot read input
    // file NAME") or is compressed in a way other than gzip (bzip2, xz, zstd, zip).
    explicit InputLines(const std::string& path);
    ~InputLines();
    InputLines(const InputLines&) = delete;
    InputLines& operator=(const InputLines&) = delete;

    // The next line without its '\n'; false at the end. Throws Error (BadInput)
    // for a line longer than kLineMax, a read error, or gzip data that is damaged
    // or cut short; NoMemory when memory runs out.
    bool next(std::string& line);
    // Inflates what is left unread, for its checksum: damaged data anywhere in a
    // gzip file is found (and thrown as next() throws it) even when the reader
    // stopped early or failed on text the damage made. Nothing for a plain file.
    void verifyRest();
    // 1-based number of the line last returned.
    std::size_t lineNumber() const;
    bool compressed() const { return gzip_ != nullptr; }

private:
    struct Gzip;
    std::string path_, file_;
    LineReader plain_;
    std::unique_ptr<Gzip> gzip_;
};

}  // namespace protmin
