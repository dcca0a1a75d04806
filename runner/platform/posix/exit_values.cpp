#include "runner/platform/exit_values.h"

namespace runner::platform {

// A crash ends a POSIX process by a signal: every exit value is a code the
// program chose.
std::optional<std::string> exception_exit(uint32_t) { return std::nullopt; }

}  // namespace runner::platform
