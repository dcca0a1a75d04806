// Stack backtraces.
#pragma once

#include <string>

namespace runner::platform {

// A stack backtrace of the calling thread in our own layout.
std::string stack_backtrace(bool full);

}  // namespace runner::platform
