// Ending the program when a setting from the environment is malformed.
#pragma once

#include <string>

namespace runner {

// Reports message as a failure of the thread named main and exits with
// status 101. All such stops go through this one call site, so the source
// position they show stays put.
[[noreturn]] void stop_for_setting(std::string message);

}  // namespace runner
