// What an exit value says beyond its number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace runner::platform {

// An exit value that reports an unhandled exception rather than a code the
// program chose: on Windows the system's error statuses (0xC0000000 to
// 0xDFFFFFFF, such as 0xC0000005), described as "0xC0000005
// (STATUS_ACCESS_VIOLATION)". nullopt for any other value, and always on
// POSIX, where such an end is a signal and leaves no exit value.
std::optional<std::string> exception_exit(uint32_t exit_value);

}  // namespace runner::platform
