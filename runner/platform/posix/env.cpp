/*
 * Reads the environment and arguments through the C library and returns copies; env_var refuses
 * text that is not UTF-8, while env_var_os hands on the same bytes unchecked.
 */
#include <cstdlib>
#include <cstring>

#include "runner/platform/env.h"
#include "runner/text/text.h"

namespace runner::platform {

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> env_var_os(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

extern "C" char** environ;

std::vector<std::string> env_names() {
    std::vector<std::string> names;
    // The list ends at a null entry, and environ itself may be null.
    for (char** e = environ; e && *e; ++e) {
        // An entry without '=' names nothing getenv can find.
        if (const char* eq = std::strchr(*e, '=')) names.emplace_back(*e, static_cast<size_t>(eq - *e));
    }
    return names;
}

std::vector<std::string> process_args(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

// Goes through env_var, so a HOME that is not UTF-8 counts as unset.
std::optional<std::string> home_dir() { return env_var("HOME"); }

}  // namespace runner::platform
