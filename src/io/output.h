// output: files written so that they appear whole or not at all. Each is written
// under a short unique temporary name in its own directory and renamed over the
// target, so a link at the target is replaced rather than followed, and a full
// disk, a size limit or an interrupt leaves nothing behind. Only regular files (or
// links to them) are ever replaced: a device, a named pipe or a socket at an
// output's name is refused. The option form may also name a stream, written
// straight through.
#pragma once

#include <string>

namespace protmin {

// False, with a reason in `error`, when the file cannot be written.
bool writeFileAtomically(const std::string& path, const std::string& contents, std::string& error);

// Whether writeFileAtomically could create `path`: the name fits the file system
// (NAME_MAX, PATH_MAX), its directory takes a new file, and nothing but a regular
// file (or a link to one) stands at it. Nothing is left behind.
bool canCreate(const std::string& path, std::string& error);

// True when both paths exist and name the same file (links included).
bool sameFile(const std::string& a, const std::string& b);

// True when the two output names stand for one file: the same file once their
// directories' links and ".." are resolved, or one file (links followed) when
// both exist.
bool sameOutput(const std::string& a, const std::string& b);

// The names written through rather than replaced: "-" and /dev/stdout (standard
// output), /dev/stderr, /dev/null.
bool isStreamName(const std::string& path);
bool isStandardOutputName(const std::string& path);

// An output being written piece by piece: a temporary file beside its target that
// commitOutput renames over it, or a stream (its descriptor duplicated when opened)
// written straight through. One left uncommitted is removed when dropped or
// destroyed, and whatever stood at the target stays as it was.
struct OutputFile {
    std::string path, temporary;
    int fd = -1;
    int slot = -1;  // its place among the temporaries a signal removes
    int error = 0;  // errno of the first failed write
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();
};

bool openOutput(const std::string& path, OutputFile& out, std::string& error);
// Failures are kept in `out` and reported by commitOutput.
void writeOutput(OutputFile& out, const std::string& text);
bool commitOutput(OutputFile& out, std::string& error);
void dropOutput(OutputFile& out);

// SIGINT, SIGTERM and SIGHUP remove the temporary files being written before the
// process ends as the signal would end it; SIGXFSZ is ignored, so that exceeding
// a file-size limit is an ordinary write error.
void protectOutputsFromSignals();

}  // namespace protmin
