#include <cerrno>
#include <unistd.h>

#include "runner/platform/console.h"
#include "runner/platform/console_colors.h"
#include "runner/platform/lifetime.h"
#include "runner/platform/os_error.h"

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

// No console coloured through calls here: without a terminal description
// output is plain.
bool has_console_colors() { return false; }
std::optional<ConsoleColors> console_colors() { return std::nullopt; }
void set_console_colors(ConsoleColors) {}

}  // namespace runner::platform
