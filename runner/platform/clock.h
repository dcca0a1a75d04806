// The system clock.
#pragma once

#include <cstdint>
#include <optional>

namespace runner::platform {

// Nanoseconds since 1970-01-01T00:00:00Z; nullopt when the clock is earlier.
std::optional<uint64_t> system_time_ns();

}  // namespace runner::platform
