// Errors of the operating system, as the runner's own error values.
#pragma once

#include "runner/result.h"

namespace runner::platform {

// An operating-system error from its code (errno on POSIX, GetLastError on
// Windows): the kind it maps to and the system's own message.
Error os_error(int code);

}  // namespace runner::platform
