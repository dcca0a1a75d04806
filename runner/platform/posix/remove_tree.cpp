// Removing a tree of any depth: every step is taken from the descriptor of
// the directory it is in (openat, unlinkat), never through a path longer
// than the one given, and never through a symbolic link.
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "runner/platform/os_error.h"
#include "runner/platform/posix/remove_tree.h"
#include "runner/platform/remove_tree.h"

namespace runner::platform {
namespace {

// A process out of descriptors (other threads hold them for a moment) waits
// for one, up to about two seconds; but never while it holds one and other
// removals might be waiting the same way, each for what the others hold. A
// first pass gives up at once (t_short says so); the removal is then done
// again by one thread at a time, holding nothing before its turn.
thread_local bool t_patient = false;
thread_local bool t_short = false;
std::mutex g_one_patient;

template <class Open>
int with_descriptor(Open open) {
    for (int waited_ms = 0;; waited_ms += 5) {
        int fd = open();
        if (fd >= 0) return fd;
        if (errno != EMFILE && errno != ENFILE && errno != ENOMEM) return -1;
        if (!t_patient) {
            t_short = true;
            return -1;
        }
        if (waited_ms >= 2000) return -1;
        ::usleep(5000);
    }
}

int open_dir_at(int dir, const char* name) {
    return with_descriptor(
        [&] { return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity&) const = default;
};

bool identity_of(int fd, Identity& id) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// One directory on the way down: its name in the one above, which it is,
// and the directories in it still to be removed.
struct Level {
    std::string name;
    Identity id;
    std::vector<std::string> subdirs;
};

void note(Result<void>& first, int error) {
    if (first) first = os_error(error);
}

// Reads the names in dir (through a copy of its descriptor, closed
// before anything is removed), removes what is not a directory and keeps
// the directories' names.
void clear_files(int dir, Level& level, Result<void>& first) {
    int copy = with_descriptor([&] { return ::fcntl(dir, F_DUPFD_CLOEXEC, 0); });
    DIR* stream = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!stream) {
        note(first, errno);
        if (copy >= 0) ::close(copy);
        return;
    }
    std::vector<std::string> files;
    while (dirent* entry = ::readdir(stream)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            is_dir = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(st.st_mode);
        }
        (is_dir ? level.subdirs : files).push_back(std::move(name));
    }
    ::closedir(stream);
    for (const std::string& name : files) {
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) note(first, errno);
    }
}

}  // namespace

// Removes path with everything below it. The directory being emptied is
// the one descriptor held (a second only for a moment, to read it or to
// step): going down opens a child by name without following links; going
// up opens ".." and goes on only when it is the very directory left (the
// same device and inode), so a tree moved meanwhile is never left upwards.
static Result<void> remove_tree_once(int at, const std::string& path) {
    struct stat st;
    if (::fstatat(at, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Result<void>() : Result<void>(os_error(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(at, path.c_str(), 0) == 0 || errno == ENOENT) return {};
        return os_error(errno);
    }
    Result<void> first;
    int fd = open_dir_at(at, path.c_str());
    std::vector<Level> levels(1);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        note(first, errno);
    } else if (!identity_of(fd, levels[0].id)) {
        note(first, errno);
        ::close(fd);
        fd = -1;
    } else {
        clear_files(fd, levels[0], first);
    }
    while (fd >= 0) {
        Level& level = levels.back();
        if (!level.subdirs.empty()) {
            std::string name = std::move(level.subdirs.back());
            level.subdirs.pop_back();
            int child = open_dir_at(fd, name.c_str());
            Level below{name, {}, {}};
            if (child < 0 || !identity_of(child, below.id)) {
                int error = errno;
                if (child >= 0) ::close(child);
                if (error == ENOENT) continue;
                // Now something else than a directory: it goes as it is.
                if (error == ENOTDIR || error == ELOOP) {
                    if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) note(first, errno);
                    continue;
                }
                note(first, error);
                // Unreadable, yet perhaps empty.
                (void)::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
                continue;
            }
            ::close(fd);
            fd = child;
            levels.push_back(std::move(below));
            clear_files(fd, levels.back(), first);
            continue;
        }
        if (levels.size() == 1) break;
        // Emptied: up to the directory it is in, and out of it.
        int parent = open_dir_at(fd, "..");
        Identity up;
        bool same = parent >= 0 && identity_of(parent, up) && up == levels[levels.size() - 2].id;
        int error = errno;
        ::close(fd);
        if (!same) {
            if (parent >= 0) ::close(parent);
            if (parent < 0) note(first, error);
            else if (first) first = custom_error(ErrorKind::Other, "a folder in it was moved away");
            return first;
        }
        fd = parent;
        if (::unlinkat(fd, level.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            note(first, errno);
        }
        levels.pop_back();
    }
    if (fd >= 0) ::close(fd);
    if (::unlinkat(at, path.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
    note(first, errno);
    return first;
}

Result<void> remove_tree(const std::string& path) { return remove_tree_at(AT_FDCWD, path); }

Result<void> remove_tree_at(int at, const std::string& path) {
    t_short = false;
    Result<void> done = remove_tree_once(at, path);
    if (!t_short) return done;
    std::lock_guard<std::mutex> lock(g_one_patient);
    t_patient = true;
    done = remove_tree_once(at, path);
    t_patient = false;
    return done;
}

}  // namespace runner::platform
