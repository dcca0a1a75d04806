// The listing of everything below a directory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runner/result.h"

namespace runner::platform {

// Everything below a directory, as paths relative to it with '/' between
// their parts and a '/' after each directory's name, sorted; at most
// max_entries of them (more_entries then counts the rest).
struct TreeListing {
    std::vector<std::string> entries;
    std::size_t more_entries = 0;
};
Result<TreeListing> list_tree(const std::string& dir, std::size_t max_entries);

}  // namespace runner::platform
