/*
 * Turns the system clock's distance from its epoch into unsigned nanoseconds.
 */
#include <chrono>

#include "runner/platform/clock.h"

namespace runner::platform {

std::optional<uint64_t> system_time_ns() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A negative count would wrap to a huge value in the cast.
    if (ns < 0) return std::nullopt;
    return static_cast<uint64_t>(ns);
}

}  // namespace runner::platform
