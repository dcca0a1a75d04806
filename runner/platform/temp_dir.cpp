// What every system shares about temporaries: the list of those alive, so
// that every way out of the process can remove them, and the directory
// handle whose last owner removes the tree.
#include <condition_variable>
#include <map>
#include <mutex>

#include "runner/platform/children.h"
#include "runner/platform/console.h"
#include "runner/platform/lifetime.h"
#include "runner/platform/remove_tree.h"
#include "runner/platform/temp_dir.h"
#include "runner/platform/temporaries.h"

#include <vector>

namespace runner::platform {
namespace {

// Every live temporary. Never destroyed: threads abandoned at exit may
// still release their handles.
struct Registry {
    std::mutex mutex;
    std::condition_variable emptied;
    std::map<std::string, bool> paths;  // path -> is a directory
    size_t dirs = 0;
};
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

void release(std::string& path) {
    if (path.empty()) return;
    // What the test's tools still run may write into it: they go first.
    children::end_test_processes();
    // Removed before it leaves the list: an exit waiting for the list to
    // empty must not end the process halfway through the removal.
    Result<void> removed = remove_tree(path);
    if (!removed && temporaries::remove_elsewhere(path)) removed = {};
    if (!removed) {
        (void)write_stderr("warning: cannot remove the temporary folder " + path + ": " +
                           display(removed.error()) + "\n");
    }
    temporaries::forget_temporary(path);
    path.clear();
}

}  // namespace

namespace temporaries {

namespace {
Error ending() { return custom_error(ErrorKind::Interrupted, "the process is ending"); }

void erase(Registry& r, const std::string& path) {
    auto it = r.paths.find(path);
    if (it == r.paths.end()) return;
    if (it->second && --r.dirs == 0) r.emptied.notify_all();
    r.paths.erase(it);
    unwatch(path);
}
}  // namespace

Result<std::string> make_temporary(const std::function<Result<std::string>()>& make,
                                   bool is_dir) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The exit marks itself before it takes the list under this lock.
    if (lifetime::exiting()) return ending();
    Result<std::string> made = make();
    if (made && r.paths.emplace(*made, is_dir).second) {
        if (is_dir) ++r.dirs;
        watch(*made, is_dir);
    }
    return made;
}

Result<void> put_temporary(const std::string& path, const std::function<Result<void>()>& put) {
    return put_temporaries({path}, put);
}

Result<void> put_temporaries(const std::vector<std::string>& paths,
                             const std::function<Result<void>()>& put) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (lifetime::exiting()) return ending();
    Result<void> done = put();
    if (done) {
        for (const std::string& path : paths) erase(r, path);
    }
    return done;
}

void forget_temporary(const std::string& path) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    erase(registry(), path);
}

}  // namespace temporaries

Result<TempDir> TempDir::create() {
    Result<std::string> path = temporaries::make_temporary(temporaries::make_private_dir, true);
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

Result<std::string> TempDir::keep() {
    std::string path = path_;
    // Taken off the list under the exit's lock: an exit that has begun
    // removes it, one that has not will not.
    Result<void> kept = temporaries::put_temporary(path, [] { return Result<void>(); });
    if (!kept) return kept.error();
    path_.clear();
    return path;
}

void remove_live_temporaries(bool files_only) {
    std::vector<std::string> paths;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (auto it = r.paths.begin(); it != r.paths.end();) {
            if (files_only && it->second) {
                ++it;
                continue;
            }
            paths.push_back(it->first);
            if (it->second) --r.dirs;
            it = r.paths.erase(it);
        }
    }
    for (const std::string& path : paths) {
        Result<void> removed = remove_tree(path);
    if (!removed && temporaries::remove_elsewhere(path)) removed = {};
    if (!removed) {
            (void)write_stderr("warning: cannot remove " + path + ": " +
                               display(removed.error()) + "\n");
        }
        // Gone: whoever takes the name next is none of ours.
        temporaries::unwatch(path);
    }
}

void wait_for_no_live_temp_dirs(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(registry().mutex);
    registry().emptied.wait_for(lock, bound, [] { return registry().dirs == 0; });
}

}  // namespace runner::platform
