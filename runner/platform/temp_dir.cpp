// The parts of the temporary-directory handle that every system shares:
// ownership moves with the handle, and the last owner removes the tree.
#include <condition_variable>
#include <mutex>
#include <set>

#include "runner/platform/lifetime.h"
#include "runner/platform/platform.h"

namespace runner::platform {
namespace {

// Every live directory, so that an early exit can still remove them. Never
// destroyed: threads abandoned at exit may still release their handles.
struct Registry {
    std::mutex mutex;
    std::condition_variable emptied;
    std::set<std::string> paths;
};
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}
void forget(const std::string& path) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().paths.erase(path);
    if (registry().paths.empty()) registry().emptied.notify_all();
}
void release(std::string& path) {
    if (path.empty()) return;
    // Removed before it leaves the list: an exit waiting for the list to
    // empty must not end the process halfway through the removal.
    remove_tree(path);
    forget(path);
    path.clear();
}

}  // namespace

TempDir::TempDir(std::string path) : path_(std::move(path)) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    if (lifetime::exiting()) {
        // Too late: the exit may have taken its list already.
        remove_tree(path_);
        path_.clear();
        return;
    }
    registry().paths.insert(path_);
}

Result<TempDir> TempDir::adopt(std::string path) {
    TempDir dir(std::move(path));
    if (dir.path_.empty()) return custom_error(ErrorKind::Interrupted, "the process is ending");
    return dir;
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

void wait_for_no_live_temp_dirs(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(registry().mutex);
    registry().emptied.wait_for(lock, bound, [] { return registry().paths.empty(); });
}

}  // namespace runner::platform
