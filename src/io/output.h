// output: files written so that they appear whole or not at all. Each is written
// under a short unique temporary name in its own directory and renamed over the
// target, so a link at the target is replaced rather than followed, and a full
// disk, a size limit or an interrupt leaves nothing behind.
#pragma once

#include <string>

namespace protmin {

// False, with a reason in `error`, when the file cannot be written.
bool writeFileAtomically(const std::string& path, const std::string& contents, std::string& error);

// Whether writeFileAtomically could create `path`: its directory takes a new file
// and the path is not a directory. Nothing is left behind.
bool canCreate(const std::string& path, std::string& error);

// True when both paths exist and name the same file (links included).
bool sameFile(const std::string& a, const std::string& b);

// SIGINT and SIGTERM remove the temporary file being written before the process
// ends as the signal would end it; SIGXFSZ is ignored, so that exceeding a
// file-size limit is an ordinary write error.
void protectOutputsFromSignals();

}  // namespace protmin
