#include "runner/platform/platform.h"

namespace runner::platform {

// Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
void ignore_broken_pipe() {}

}  // namespace runner::platform
