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

#include "runner/platform/files.h"
#include "runner/platform/os_error.h"
#include "runner/platform/posix/keeper.h"
#include "runner/platform/temporaries.h"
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
    // Mode 0700 under a fresh unique name, as mkdtemp makes it, but known to
    // the main keeper (keeper.h) from before its first moment.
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

}  // namespace runner::platform
