#include <csignal>
#include <cstdlib>

#include "runner/platform/lifetime.h"

namespace runner::platform::lifetime {

// The child leads its group; a group whose members are all gone is
// already ended.
void end_group(Group group) { ::kill(-static_cast<pid_t>(group), SIGKILL); }
void release_group(Group) {}
void os_exit(int status) { std::_Exit(status); }

}  // namespace runner::platform::lifetime
