// Removing a tree from the directory at names (POSIX). Internal to
// runner/platform.
#pragma once

#include <string>

#include "runner/result.h"

namespace runner::platform {

// What remove_tree does for path, relative to the directory at
// (AT_FDCWD: the working directory).
Result<void> remove_tree_at(int at, const std::string& path);

}  // namespace runner::platform
