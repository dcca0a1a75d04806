// The standard output and error streams, and whether they are terminals.
#pragma once

#include <string_view>

#include "runner/result.h"

namespace runner::platform {

// Unbuffered writes of the whole text to file descriptor 1 / 2 (or the
// standard handles on Windows).
Result<void> write_stdout(std::string_view bytes);
Result<void> write_stderr(std::string_view bytes);
bool stdout_is_terminal();
bool stderr_is_terminal();  // the same test for standard error

}  // namespace runner::platform
