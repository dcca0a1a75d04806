// Paths and files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/result.h"

namespace runner::platform {

char path_separator();            // '/' on POSIX, '\\' on Windows
const char* executable_suffix();  // "" on POSIX, ".exe" on Windows
// a + separator + b (b is appended as written, even when it holds '/').
std::string join_path(const std::string& a, const std::string& b);
// Display text of a path with backslashes turned into '/' (POSIX: unchanged),
// invalid UTF-8 replaced by U+FFFD.
std::string slash_text(const std::string& path);

// The whole content of a regular file: anything else (a FIFO, a device, a
// directory) and a file above max_bytes are refused without being read.
Result<std::string> read_file(const std::string& path, uint64_t max_bytes = UINT64_MAX);
Result<void> write_file(const std::string& path, std::string_view bytes);
// Appends to the file, creating it when missing.
Result<void> append_file(const std::string& path, std::string_view bytes);
Result<void> create_dir_all(const std::string& path);
Result<void> remove_file(const std::string& path);
bool path_exists(const std::string& path);  // links followed
bool is_directory(const std::string& path);

}  // namespace runner::platform
