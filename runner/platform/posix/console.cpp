#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <execinfo.h>
#include <unistd.h>

#include "runner/platform/lifetime.h"
#include "runner/platform/platform.h"

namespace runner::platform {
namespace {
Result<void> write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        done += static_cast<size_t>(n);
    }
    return {};
}
}  // namespace

// While the process is ending, only the thread that ends it still writes.
Result<void> write_stdout(std::string_view bytes) {
    if (lifetime::writes_muted()) return {};
    return write_all(1, bytes);
}
Result<void> write_stderr(std::string_view bytes) {
    if (lifetime::writes_muted()) return {};
    return write_all(2, bytes);
}
bool stdout_is_terminal() { return ::isatty(1) == 1; }
bool stderr_is_terminal() { return ::isatty(2) == 1; }

// No Windows console here: without a terminal description output is plain.
std::optional<uint16_t> console_attributes() { return std::nullopt; }
void set_console_attributes(uint16_t) {}
bool has_console_api() { return false; }

std::optional<uint64_t> system_time_ns() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (ns < 0) return std::nullopt;
    return static_cast<uint64_t>(ns);
}

std::string stack_backtrace(bool full) {
    void* frames[128];
    int n = ::backtrace(frames, 128);
    char** names = ::backtrace_symbols(frames, n);
    std::string text = "stack backtrace:\n";
    // The short form leaves out the reporter's own frames and stops early.
    int first = full ? 0 : 3;
    int last = full ? n : std::min(n, first + 16);
    for (int i = first; i < last; ++i) {
        text += "  " + std::to_string(i - first) + ": ";
        text += names ? names[i] : "?";
        text += '\n';
    }
    std::free(names);
    return text;
}

}  // namespace runner::platform
