// What every system shares about temporaries: the list of those alive, so
// that every way out of the process can remove them, and the directory
// handle whose last owner removes the tree.
#include <condition_variable>
#include <mutex>
#include <set>

#include "runner/platform/lifetime.h"
#include "runner/platform/platform.h"

namespace runner::platform {
namespace {

// Every live temporary. Never destroyed: threads abandoned at exit may
// still release their handles.
struct Registry {
    std::mutex mutex;
    std::condition_variable emptied;
    std::set<std::string> paths;
};
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

void release(std::string& path) {
    if (path.empty()) return;
    // Removed before it leaves the list: an exit waiting for the list to
    // empty must not end the process halfway through the removal.
    if (Result<void> removed = remove_tree(path); !removed) {
        (void)write_stderr("warning: cannot remove the temporary folder " + path + ": " +
                           display(removed.error()) + "\n");
    }
    lifetime::forget_temporary(path);
    path.clear();
}

}  // namespace

namespace lifetime {

Result<std::string> make_temporary(const std::function<Result<std::string>()>& make) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    // The exit marks itself before it takes the list under this lock.
    if (exiting()) return custom_error(ErrorKind::Interrupted, "the process is ending");
    Result<std::string> made = make();
    if (made) registry().paths.insert(*made);
    return made;
}

void forget_temporary(const std::string& path) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().paths.erase(path);
    if (registry().paths.empty()) registry().emptied.notify_all();
}

}  // namespace lifetime

Result<TempDir> TempDir::create() {
    Result<std::string> path = lifetime::make_temporary(lifetime::make_private_dir);
    if (!path) return path.error();
    return TempDir(std::move(*path));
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

void remove_live_temporaries() {
    std::set<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        paths.swap(registry().paths);
    }
    for (const std::string& path : paths) {
        if (Result<void> removed = remove_tree(path); !removed) {
            (void)write_stderr("warning: cannot remove " + path + ": " +
                               display(removed.error()) + "\n");
        }
    }
}

void wait_for_no_live_temporaries(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(registry().mutex);
    registry().emptied.wait_for(lock, bound, [] { return registry().paths.empty(); });
}

}  // namespace runner::platform
