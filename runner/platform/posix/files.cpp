#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <vector>

#include "runner/platform/temporaries.h"
#include "runner/platform/platform.h"
#include "runner/platform/posix/keeper.h"
#include "runner/text/hex_escape.h"
#include "runner/text/text.h"

namespace runner::platform {

char path_separator() { return '/'; }
const char* executable_suffix() { return ""; }

std::string join_path(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

std::string slash_text(const std::string& path) { return utf8_lossy(path); }

Result<std::string> read_file(const std::string& path, uint64_t max_bytes) {
    // Non-blocking, so that opening a FIFO cannot wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return os_error(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return os_error(errno);
    // A directory gets the system's own error, the one reading it gives.
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    // Our own text only where reading could wait or never end (a FIFO, a device).
    if (!S_ISREG(st.st_mode)) return custom_error(ErrorKind::InvalidInput, "not a regular file");
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        return custom_error(ErrorKind::InvalidData,
                            "file is larger than " + std::to_string(max_bytes) + " bytes");
    }
    // Read straight into the result (sized from the file, grown if it grew):
    // no buffer on the caller's stack.
    std::string out;
    std::size_t size = 0;
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
        if (size == out.size()) out.resize(out.size() * 2);
        ssize_t n = ::read(fd, out.data() + size, out.size() - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
        if (size > max_bytes) {
            return custom_error(ErrorKind::InvalidData,
                                "file is larger than " + std::to_string(max_bytes) + " bytes");
        }
    }
    out.resize(size);
    return out;
}

namespace {
Result<void> write_with_flags(const std::string& path, std::string_view bytes, int flags) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    if (fd < 0) return os_error(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return os_error(e);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return os_error(errno);
    return {};
}
}  // namespace

Result<void> write_file(const std::string& path, std::string_view bytes) {
    return write_with_flags(path, bytes, O_TRUNC);
}

Result<void> append_file(const std::string& path, std::string_view bytes) {
    return write_with_flags(path, bytes, O_APPEND);
}

Result<void> create_dir_all(const std::string& path) {
    if (path.empty()) return custom_error(ErrorKind::InvalidInput, "empty path");
    // Usually the parent is there: one mkdir does it. Otherwise (nothing
    // was made) the path is taken step by step from the top.
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    if (is_directory(path)) return {};
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        Result<void> parent = create_dir_all(path.substr(0, slash));
        if (!parent) return parent;
    }
    if (::mkdir(path.c_str(), 0777) != 0 && !(errno == EEXIST && is_directory(path))) {
        return os_error(errno);
    }
    return {};
}

Result<void> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return os_error(errno);
    return {};
}

bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Opens a directory for reading its names, not through a link. A process
// out of descriptors (other threads hold them for a moment) waits for one,
// up to about two seconds.
DIR* open_dir(const std::string& path) {
    for (int waited_ms = 0;; waited_ms += 5) {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (DIR* dir = ::fdopendir(fd)) return dir;
            ::close(fd);
        }
        if ((errno != EMFILE && errno != ENFILE && errno != ENOMEM) || waited_ms >= 2000) {
            return nullptr;
        }
        ::usleep(5000);
    }
}

struct Entry {
    std::string name;
    std::optional<bool> is_dir;  // as the listing told it, when it did
};

// Removes what path names. A directory's names are read whole and the
// directory closed before anything below it is removed: one descriptor at
// a time, however deep the tree.
Result<void> remove_entry(const std::string& path, std::optional<bool> is_dir) {
    if (!is_dir) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            return errno == ENOENT ? Result<void>() : Result<void>(os_error(errno));
        }
        is_dir = S_ISDIR(st.st_mode);
    }
    if (!*is_dir) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
        return os_error(errno);
    }
    Result<void> first;
    std::vector<Entry> entries;
    if (DIR* dir = open_dir(path)) {
        while (dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::optional<bool> entry_is_dir;
            if (entry->d_type != DT_UNKNOWN) entry_is_dir = entry->d_type == DT_DIR;
            entries.push_back({std::string(name), entry_is_dir});
        }
        ::closedir(dir);
    } else if (errno == ENOENT) {
        return {};
    } else {
        first = os_error(errno);
    }
    for (const Entry& entry : entries) {
        Result<void> removed = remove_entry(path + "/" + entry.name, entry.is_dir);
        if (!removed && first) first = removed;
    }
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return {};
    if (first) first = os_error(errno);
    return first;
}

// Sixteen hexadecimal digits from the system's random source.
Result<std::string> random_name() {
    unsigned char bytes[8];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        got += static_cast<std::size_t>(n);
    }
    std::string text;
    for (unsigned char b : bytes) append_hex_escape(text, "", b, 2);
    return text;
}

std::string parent_dir(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What a write to path finally names: each symbolic link on the way is
// followed (relative ones from their own folder), up to 40 of them.
Result<std::string> final_name(std::string path) {
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;  // a new file, or a dangling link's target
            return os_error(errno);
        }
        if (!S_ISLNK(st.st_mode)) return path;
        if (hops == 40) return os_error(ELOOP);
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return os_error(errno);
        target.resize(static_cast<std::size_t>(n));
        path = target.starts_with('/') ? target : join_path(parent_dir(path), target);
    }
}

bool same_file(const struct stat& st, int fd) {
    struct stat other;
    return ::fstat(fd, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

}  // namespace

Result<void> remove_tree(const std::string& path) { return remove_entry(path, std::nullopt); }

namespace temporaries {

Result<std::string> make_private_dir() {
    std::string base = "/tmp";
    const char* t = std::getenv("TMPDIR");
    bool from_variable = t && *t;
    if (from_variable) base = t;
    // A home is an absolute path, also when TMPDIR is relative.
    if (base[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return os_error(errno);
        base = join_path(cwd, base);
    }
    // Mode 0700 under a fresh unique name, as mkdtemp makes it, but made by
    // the main keeper (keeper.h), which knows of it from its first moment.
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int rc = EEXIST;
    std::string path;
    for (int attempt = 0; attempt < 100 && rc == EEXIST; ++attempt) {
        unsigned char bytes[6];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            return os_error(errno);
        }
        std::string name = "golden_vell.";
        for (unsigned char b : bytes) name += kLetters[b % 62];
        path = join_path(base, name);
        int fd;
        rc = keeper::make_temporary(path, true, &fd);
    }
    if (rc != 0) {
        // Which folder refused, and where it came from.
        Error error = os_error(rc);
        error.message = "cannot make a directory in " + base +
                        (from_variable ? " (TMPDIR): " : ": ") + error.message;
        return error;
    }
    return path;
}

}  // namespace temporaries

struct ReplacingFile::State {
    int fd = -1;
    std::string temp;    // empty when written in place
    std::string target;  // what the temporary replaces
    bool done = false;
    ~State() {
        if (fd >= 0) ::close(fd);
        if (!temp.empty() && !done) {
            ::unlink(temp.c_str());
            temporaries::forget_temporary(temp);
        }
    }
};

ReplacingFile::ReplacingFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReplacingFile::ReplacingFile(ReplacingFile&&) noexcept = default;
ReplacingFile& ReplacingFile::operator=(ReplacingFile&&) noexcept = default;
ReplacingFile::~ReplacingFile() = default;

Result<ReplacingFile> ReplacingFile::open(const std::string& path) {
    auto state = std::make_unique<State>();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
        // Not a file to replace: written as it is (a FIFO waits for its reader).
        if (!S_ISREG(st.st_mode) || same_file(st, 1) || same_file(st, 2)) {
            int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(st.st_mode) ? O_APPEND : 0);
            state->fd = ::open(path.c_str(), flags);
            if (state->fd < 0) return os_error(errno);
            return ReplacingFile(std::move(state));
        }
    } else if (errno != ENOENT) {
        return os_error(errno);
    }
    Result<std::string> target = final_name(path);
    if (!target) return target.error();
    state->target = std::move(*target);
    std::string dir = parent_dir(state->target);
    std::string base = state->target.substr(state->target.find_last_of('/') + 1);
    std::optional<mode_t> old_mode;
    if (::stat(state->target.c_str(), &st) == 0) old_mode = st.st_mode & 07777;
    Result<std::string> temp = temporaries::make_temporary(
        [&]() -> Result<std::string> {
        for (int attempt = 0;; ++attempt) {
            Result<std::string> name = random_name();
            if (!name) return name.error();
            std::string candidate = join_path(dir, "." + base + "." + *name + ".tmp");
            // Never through a name that exists, nor a link; made by the
            // main keeper, which knows of it from its first moment.
            int fd = -1;
            int rc = keeper::make_temporary(candidate, false, &fd);
            if (rc == 0) {
                state->fd = fd;
                return candidate;
            }
            if (rc != EEXIST || attempt == 99) return os_error(rc);
        }
        },
        false);
    if (!temp) return temp.error();
    state->temp = std::move(*temp);
    // Made as any new file is; a replacement keeps the old file's mode.
    if (old_mode) ::fchmod(state->fd, *old_mode);
    return ReplacingFile(std::move(state));
}

Result<void> ReplacingFile::write(std::string_view bytes) {
    if (state_->fd < 0) return custom_error(ErrorKind::Other, "the file is closed");
    while (!bytes.empty()) {
        ssize_t n = ::write(state_->fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> ReplacingFile::commit() {
    State& s = *state_;
    if (s.fd < 0) return custom_error(ErrorKind::Other, "the file is closed");
    int closed = ::close(s.fd);
    s.fd = -1;
    if (closed != 0) return os_error(errno);
    if (s.temp.empty()) return {};
    Result<void> put = temporaries::put_temporary(s.temp, [&]() -> Result<void> {
        if (::rename(s.temp.c_str(), s.target.c_str()) != 0) return os_error(errno);
        return {};
    });
    s.done = put.ok();
    return put;
}

}  // namespace runner::platform
