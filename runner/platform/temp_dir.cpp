// The parts of the temporary-directory handle that every system shares:
// ownership moves with the handle, and the last owner removes the tree.
#include <mutex>
#include <set>

#include "runner/platform/platform.h"

namespace runner::platform {
namespace {

// Every live directory, so that an early exit can still remove them. Never
// destroyed: threads abandoned at exit may still release their handles.
struct Registry {
    std::mutex mutex;
    std::set<std::string> paths;
};
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}
void forget(const std::string& path) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().paths.erase(path);
}
void release(std::string& path) {
    if (path.empty()) return;
    forget(path);
    remove_tree(path);
    path.clear();
}

}  // namespace

TempDir::TempDir(std::string path) : path_(std::move(path)) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().paths.insert(path_);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        release(path_);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempDir::~TempDir() { release(path_); }

void remove_live_temp_dirs() {
    std::set<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        paths.swap(registry().paths);
    }
    for (const std::string& path : paths) remove_tree(path);
}

}  // namespace runner::platform
