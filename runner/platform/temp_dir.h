// Temporary directories: what the process must never leave behind.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "runner/result.h"

namespace runner::platform {

// A new, private, uniquely named directory in the system's temporary
// directory; removed with everything below it when the handle goes away.
// What cannot be removed is named on standard error.
class TempDir {
public:
    static Result<TempDir> create();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }
    // Leaves the directory in place: no longer this process's to remove, on
    // any way out. Refused (Interrupted) once the process is ending, when it
    // stays a temporary that the exit removes.
    Result<std::string> keep();

private:
    explicit TempDir(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// Removes every temporary still alive (only the files, when asked);
// exit_process calls it so that tests abandoned at exit leave nothing
// behind. A file not yet put in place then never is.
void remove_live_temporaries(bool files_only = false);
// Waits until no temporary directory is alive, or the bound has passed.
void wait_for_no_live_temp_dirs(std::chrono::milliseconds bound);

}  // namespace runner::platform
