/*
 * Creates or empties the log once, then appends each line by path, so no file handle is held
 * between writes.
 */
#include "runner/report/log_file.h"

#include "runner/platform/files.h"

namespace runner {

Result<LogFile> LogFile::create(const std::string& path) {
    if (auto made = platform::write_file(path, ""); !made) return made.error();
    LogFile log;
    log.path_ = path;
    return log;
}

Result<void> LogFile::write_line(std::string_view line) {
    return platform::append_file(path_, line);
}

}  // namespace runner
