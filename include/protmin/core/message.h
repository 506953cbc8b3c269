// Where the library's messages go: reader and parameter warnings, the energy
// report blocks, the clash counts and the debug dumps. One sink, replaceable by
// the caller; the default writes each message to standard output through C stdio,
// so it interleaves with a program's own printf output as if printed in place.
#pragma once

#include <functional>
#include <string_view>

namespace protmin {

// Receives each message as written, newlines included (a message may be part of
// a line: the next one continues it).
using MessageSink = std::function<void(std::string_view)>;

// Installs `sink` for the whole process and returns the sink it replaces; an
// empty sink restores the default. Messages sent from several threads reach the
// sink one at a time; a sink must not itself send messages.
MessageSink setMessageSink(MessageSink sink);

// Sends text to the current sink.
void message(std::string_view text);
// The same, formatted as printf formats.
void messagef(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace protmin
