/*
 * Sends all text output to one replaceable sink, standard output by default, with a single mutex
 * serialising both replacement and every write.
 */
#include "protmin/core/message.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace protmin {

namespace {

void writeToStdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

MessageSink& currentSink() {
    static MessageSink sink = writeToStdout;
    return sink;
}

}  // namespace

MessageSink setMessageSink(MessageSink sink) {
    // An empty function restores the standard-output writer; the previous sink is returned so that
    // a caller can put it back.
    if (!sink) sink = writeToStdout;
    std::lock_guard<std::mutex> lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

void message(std::string_view text) {
    // Held across the call so that messages arrive whole and in order, as with
    // stdio; a sink must therefore not send messages itself.
    std::lock_guard<std::mutex> lock(sinkMutex());
    currentSink()(text);
}

void messagef(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf consumes args, so a copy is kept for a second pass when the text does
    // not fit.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n excludes the terminator, so up to 255 characters fit here; longer text is formatted again
    // into a string of n bytes, whose terminator slot makes the size n + 1 valid.
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(again);
        message(std::string_view(small, static_cast<std::size_t>(n)));
        return;
    }
    std::string text(static_cast<std::size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    message(text);
}

}  // namespace protmin
