// Removing a directory with everything below it.
#pragma once

#include <string>

#include "runner/result.h"

namespace runner::platform {

// Removes path with everything below it, however deep; links are removed,
// never followed. Holds at most two descriptors at a time and waits a
// moment for one when the process has none to spare. The error is the first
// thing that stayed.
Result<void> remove_tree(const std::string& path);

}  // namespace runner::platform
