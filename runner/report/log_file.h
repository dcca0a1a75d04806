// The optional log file written beside any report style.
#pragma once

#include <string>
#include <string_view>

#include "runner/result.h"

namespace runner {

class LogFile {
public:
    // Creates or truncates the file.
    static Result<LogFile> create(const std::string& path);
    // Appends one line (with its "\n"); each line reaches the file at once,
    // so a write error shows when it happens and the log survives a crash.
    Result<void> write_line(std::string_view line);

private:
    std::string path_;
};

}  // namespace runner
