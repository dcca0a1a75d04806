#include "runner/platform/windows/win.h"

#include "runner/platform/clock.h"

namespace runner::platform {

std::optional<uint64_t> system_time_ns() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    // 100-nanosecond ticks since 1601-01-01; the Unix epoch is this many ticks later.
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    const uint64_t unix_epoch = 116444736000000000ULL;
    if (ticks < unix_epoch) return std::nullopt;
    return (ticks - unix_epoch) * 100;
}

}  // namespace runner::platform
