// The optional log file written beside any report style.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "runner/platform/error.h"

namespace runner {

class LogFile {
public:
    // Creates or truncates the file.
    static Result<LogFile> create(const std::string& path);
    Result<void> write_line(std::string_view line);  // line includes its "\n"

private:
    struct Closer {
        void operator()(std::FILE* f) const { if (f) std::fclose(f); }
    };
    std::shared_ptr<std::FILE> file_;
};

}  // namespace runner
