// line_reader: how every text file of a run is read, line by line. A line has a
// length bound, so an endless or binary input stops the run instead of eating
// memory; a byte-order mark opening the file is skipped; and the end of the file
// is never confused with a read error or with memory running out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "protmin/core/error.h"

namespace protmin {

// Longest line read, its end not counted: a PDB record is 80 bytes, the longest
// remark seen in the wild a few kB.
inline constexpr std::size_t kLineMax = std::size_t{1} << 20;

enum class LineStatus { Line, End, TooLong, ReadError, NoMemory };

class LineReader {
public:
    LineReader() = default;
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // False, with the reason in `why`, when the file cannot be opened. With
    // `regularOnly`, anything but a regular file is refused unread (why: "not a
    // regular file"); a FIFO does not block the open.
    bool open(const std::string& path, bool regularOnly, std::string& why);

    // The next line without its '\n' (a '\r' before it is kept, NUL bytes too).
    // After anything but Line the reader is spent.
    LineStatus next(std::string& line);

    // 1-based number of the line last returned, or of the one that failed.
    std::size_t lineNumber() const { return number_; }
    // Whether the line last returned ended with '\n' (the last line may not).
    bool endedWithNewline() const { return newline_; }
    // The system's reason for a ReadError.
    const std::string& failure() const { return failure_; }

private:
    int fd_ = -1;
    std::string chunk_;
    std::size_t pos_ = 0, end_ = 0;
    std::size_t number_ = 0;
    bool newline_ = false, atEnd_ = false;
    bool markChecked_ = false;  // the file's first three bytes have been looked at
    std::string failure_;
};

// next() for the library's readers: false at the end of the file. Throws Error of
// `kind` for a line over kLineMax or a read error, NoMemory when memory runs out;
// the message names `file` ("input file x.pdb", say) and the line.
bool readLine(LineReader& in, std::string& line, const std::string& file, ErrorKind kind);

// The fields of a table line between separators (empty ones kept), and the
// blank-separated words of a field.
std::vector<std::string> splitFields(const std::string& text, char separator);
std::vector<std::string> words(const std::string& text);

// The rows of a tab-separated data table, as fields, blank lines and '#' comments
// skipped. `row` returns false for a damaged row, which stops the reading with
// "Damaged <what> <path>, line N"; a table that cannot be opened or read is data
// missing as well.
void readTable(const std::string& path, const std::string& what,
               const std::function<bool(const std::vector<std::string>&)>& row);

}  // namespace protmin
