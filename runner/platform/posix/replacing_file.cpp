// ReplacingFile on POSIX. The path is opened once for writing, as any plain
// writer opens it (O_WRONLY|O_CREAT): the kernel resolves every link and
// applies its own rules (permissions, a running program, protected_symlinks,
// protected_fifos, protected_regular), so a path that a plain writer could
// not write is refused with the system's reason. What that open found is
// then used, never the path again: a regular file is replaced in its own
// folder (held open), a FIFO or a device is written into.
#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "runner/platform/files.h"
#include "runner/platform/lifetime.h"
#include "runner/platform/os_error.h"
#include "runner/platform/posix/keeper.h"
#include "runner/platform/replacing_file.h"
#include "runner/platform/temporaries.h"
#include "runner/text/hex_escape.h"

namespace runner::platform {
namespace {

// How long a FIFO may go without a reader before it is refused: a reader
// started beside the run has time to open it; a forgotten one is named at
// once, not waited for in silence.
constexpr auto kReaderGrace = std::chrono::seconds(1);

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

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_fd(const struct stat& st, int fd) {
    struct stat other;
    return ::fstat(fd, &other) == 0 && same_file(st, other);
}

// Where an open regular file lives: its folder, held open, and its name there.
struct Place {
    int dir = -1;
    std::string dir_text;  // for messages and for the exit's list of temporaries
    std::string name;
};

// The folder that holds name, when it does (the name there is that very file,
// not a link to it).
std::optional<Place> place_in(const std::string& dir_text, const std::string& name,
                              const struct stat& file) {
    int dir = ::open(dir_text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::nullopt;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, file)) {
        return Place{dir, dir_text, name};
    }
    ::close(dir);
    return std::nullopt;
}

// Finds the open file's place without reading any link by hand: the path's
// own folder when its last name is the file itself, else the name the kernel
// gives the descriptor.
Result<Place> place_of(const std::string& path, int fd, const struct stat& file) {
    if (std::optional<Place> place = place_in(parent_dir(path), base_name(path), file)) {
        return *place;
    }
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    std::string name(PATH_MAX, '\0');
    ssize_t n = ::readlink(proc.c_str(), name.data(), name.size());
    if (n > 0 && static_cast<std::size_t>(n) < name.size() && name[0] == '/') {
        name.resize(static_cast<std::size_t>(n));
        if (std::optional<Place> place = place_in(parent_dir(name), base_name(name), file)) {
            return *place;
        }
    }
    return custom_error(ErrorKind::Other, "cannot find the folder that holds the file");
}

// The path opened as a plain writer opens it, without waiting for a FIFO's
// reader. created: nothing was there (nor at a link's end) before.
struct Opened {
    int fd = -1;
    bool created = false;
};

Result<Opened> open_as_writer(const std::string& path) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Exclusive first: when it succeeds the file is surely ours (it follows
    // no link).
    int fd = ::open(path.c_str(), kFlags | O_EXCL, 0666);
    if (fd >= 0) return Opened{fd, true};
    if (errno != EEXIST) return os_error(errno);
    // Something is there. Whether a link leads to nothing yet (the open
    // below then makes its target) is asked of the kernel too.
    int probe = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    bool dangling = probe < 0 && errno == ENOENT;
    if (probe >= 0) ::close(probe);
    // ENXIO: a FIFO that nothing reads yet (or a socket, which never will).
    fd = ::open(path.c_str(), kFlags, 0666);
    if (fd < 0) return os_error(errno);
    struct stat st;
    bool empty = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    return Opened{fd, dangling && empty};
}

}  // namespace

struct ReplacingFile::State {
    int fd = -1;
    int dir = -1;            // the replaced file's folder; -1 when written in place
    std::string dir_text;    // that folder as the exit's list names it
    std::string target;      // the name replaced there
    std::string temp;        // the temporary's name there; empty when written in place
    std::string made;        // what the exit's list names, when the open made the file
    struct stat made_st {};  // that file
    bool done = false;
    ~State() {
        if (fd >= 0) ::close(fd);
        if (!done && !temp.empty()) {
            ::unlinkat(dir, temp.c_str(), 0);
            temporaries::forget_temporary(join_path(dir_text, temp));
        }
        // The empty file the open made goes too, while it is still that file.
        struct stat st;
        if (!done && !made.empty()) {
            if (::fstatat(dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                same_file(st, made_st) && st.st_size == 0) {
                ::unlinkat(dir, target.c_str(), 0);
            }
            temporaries::forget_temporary(made);
        }
        if (dir >= 0) ::close(dir);
    }
};

ReplacingFile::ReplacingFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReplacingFile::ReplacingFile(ReplacingFile&&) noexcept = default;
ReplacingFile& ReplacingFile::operator=(ReplacingFile&&) noexcept = default;
ReplacingFile::~ReplacingFile() = default;

Result<ReplacingFile> ReplacingFile::open(const std::string& path) {
    auto state = std::make_unique<State>();
    struct stat st {};
    std::optional<Error> refused;
    // A FIFO that nothing reads is tried again for a moment, outside the
    // exit's lock.
    const auto give_up = std::chrono::steady_clock::now() + kReaderGrace;
    for (;;) {
        refused.reset();
        // Opened under the exit's lock, which records a file the open made:
        // every way out removes it unless it was put in place.
        Result<std::string> made = temporaries::make_temporary(
            [&]() -> Result<std::string> {
                Error not_made = custom_error(ErrorKind::Other, "nothing made");
                Result<Opened> opened = open_as_writer(path);
                if (!opened) return *(refused = opened.error());
                state->fd = opened->fd;
                if (::fstat(state->fd, &st) != 0) return *(refused = os_error(errno));
                if (!S_ISREG(st.st_mode) || is_fd(st, 1) || is_fd(st, 2)) return not_made;
                Result<Place> place = place_of(path, state->fd, st);
                if (!place) return *(refused = place.error());
                state->dir = place->dir;
                state->dir_text = place->dir_text;
                state->target = place->name;
                if (!opened->created) return not_made;
                state->made_st = st;
                keeper::watch_made(state->dir, join_path(place->dir_text, place->name),
                                   place->name, state->fd);
                return join_path(place->dir_text, place->name);
            },
            false);
        if (made) state->made = *made;
        if (!made && state->fd < 0 && !refused) return made.error();  // the exit has begun
        if (!refused || refused->os_code != ENXIO) break;
        struct stat fifo;
        if (::stat(path.c_str(), &fifo) != 0 || !S_ISFIFO(fifo.st_mode)) break;
        if (std::chrono::steady_clock::now() >= give_up) {
            refused->message = "nothing reads the FIFO (waited 1 s): " + refused->message;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (refused) return *refused;
    if (state->dir < 0) {
        // This process's own output redirected to a file: written through
        // that descriptor, so the document takes its place among the output
        // rather than where the console report goes on writing.
        for (int own : {1, 2}) {
            if (!S_ISREG(st.st_mode) || !is_fd(st, own)) continue;
            int fd = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) return os_error(errno);
            ::close(state->fd);
            state->fd = fd;
            return ReplacingFile(std::move(state));
        }
        // A FIFO or a device (it has a reader): written into as it is,
        // blocking from now on as any writer does.
        int flags = ::fcntl(state->fd, F_GETFL);
        if (flags < 0) return os_error(errno);
        flags &= ~O_NONBLOCK;
        if (S_ISREG(st.st_mode)) flags |= O_APPEND;
        if (::fcntl(state->fd, F_SETFL, flags) != 0) return os_error(errno);
        return ReplacingFile(std::move(state));
    }
    // A regular file: replaced in its folder by a temporary written beside it.
    ::close(state->fd);
    state->fd = -1;
    Result<std::string> temp = temporaries::make_temporary(
        [&]() -> Result<std::string> {
            for (int attempt = 0;; ++attempt) {
                Result<std::string> name = random_name();
                if (!name) return name.error();
                std::string candidate = "." + state->target + "." + *name + ".tmp";
                // Never through a name that exists, nor a link; made by the
                // main keeper, which knows of it from its first moment.
                const std::string temp_path = join_path(state->dir_text, candidate);
                int fd = -1;
                int rc = keeper::make_temporary_in(state->dir, temp_path, candidate, false, &fd);
                if (rc == 0) {
                    state->fd = fd;
                    state->temp = candidate;
                    return temp_path;
                }
                if (rc != EEXIST || attempt == 99) return os_error(rc);
            }
        },
        false);
    if (!temp) return temp.error();
    // The replacement keeps the file's mode.
    ::fchmod(state->fd, st.st_mode & 07777);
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
    std::vector<std::string> names{join_path(s.dir_text, s.temp)};
    if (!s.made.empty()) names.push_back(s.made);
    // Renamed within the folder held open: the name is replaced, never
    // followed.
    Result<void> put = temporaries::put_temporaries(names, [&]() -> Result<void> {
        if (::renameat(s.dir, s.temp.c_str(), s.dir, s.target.c_str()) != 0) {
            return os_error(errno);
        }
        return {};
    });
    s.done = put.ok();
    return put;
}

}  // namespace runner::platform
