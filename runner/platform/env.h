// The process environment and arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace runner::platform {

// A variable's value as UTF-8; nullopt when unset or not valid Unicode.
std::optional<std::string> env_var(const char* name);
// A variable's value as the system holds it, whatever its encoding: the
// bytes on POSIX; on Windows the wide text as generalized UTF-8 (an unpaired
// surrogate kept as its own three bytes), which Command.program takes back
// unchanged. nullopt only when unset.
std::optional<std::string> env_var_os(const char* name);
// The names of every variable of the process environment, as env_var_os
// takes them, in the order the system holds them.
std::vector<std::string> env_names();
// The process arguments as UTF-8 text, program path first.
std::vector<std::string> process_args(int argc, char** argv);
// The user's home directory, from the environment (HOME; USERPROFILE on Windows).
std::optional<std::string> home_dir();

}  // namespace runner::platform
