// The parts of the temporary-directory handle that every system shares:
// ownership moves with the handle, and the last owner removes the tree.
#include "runner/platform/platform.h"

namespace runner::platform {

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) remove_tree(path_);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempDir::~TempDir() {
    if (!path_.empty()) remove_tree(path_);
}

}  // namespace runner::platform
