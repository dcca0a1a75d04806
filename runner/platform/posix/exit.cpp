/*
 * Ends the process at once, without atexit handlers or static destructors.
 */
#include <cstdlib>

#include "runner/platform/lifetime.h"

namespace runner::platform::lifetime {

void os_exit(int status) { std::_Exit(status); }

}  // namespace runner::platform::lifetime
