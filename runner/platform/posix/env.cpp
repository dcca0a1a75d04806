#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "runner/platform/platform.h"
#include "runner/text/text.h"

namespace runner::platform {

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::vector<std::string> process_args(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void exit_process(int status) {
    remove_live_temp_dirs();
    std::_Exit(status);
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

std::optional<std::string> home_dir() { return env_var("HOME"); }

}  // namespace runner::platform
