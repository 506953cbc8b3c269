// Pieces the benchmark programs share.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace protmin_bench {

// While it lives, the program's own standard output (the reader's warnings, say)
// goes to /dev/null: it is not part of the tables.
struct QuietStdout {
    int saved = -1;
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
};

// The processor's model name as the kernel reports it; "unknown" elsewhere.
inline std::string cpuName() {
    std::FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (f == nullptr) return "unknown";
    char line[512];
    std::string name = "unknown";
    while (std::fgets(line, sizeof line, f) != nullptr) {
        const std::string text = line;
        if (text.rfind("model name", 0) != 0) continue;
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos) name = text.substr(text.find_first_not_of(' ', colon + 1));
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        break;
    }
    std::fclose(f);
    return name;
}

}  // namespace protmin_bench
