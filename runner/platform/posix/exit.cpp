#include <cstdlib>

#include "runner/platform/exit.h"
#include "runner/platform/lifetime.h"

namespace runner::platform {

// main returns the status: exit's clean-up waits on nothing here.
void end_after_finish(int) {}

namespace lifetime {

void os_exit(int status) { std::_Exit(status); }

}  // namespace lifetime
}  // namespace runner::platform
