// Warn and critical execution-time limits per test kind.
#pragma once

#include <string>

#include "runner/duration.h"
#include "runner/test_descriptor.h"

namespace runner {

struct TimeThreshold {
    Duration warn;
    Duration critical;
};

struct TimeLimits {
    TimeThreshold unit{Duration::from_millis(50), Duration::from_millis(100)};
    TimeThreshold integration{Duration::from_millis(500), Duration::from_millis(1000)};
    TimeThreshold doc_example{Duration::from_millis(500), Duration::from_millis(1000)};
    bool enforce = false;
};

enum class TimeClass { Normal, Warn, Critical };

// Reads TEST_TIME_UNIT, TEST_TIME_INTEGRATION, TEST_TIME_DOCTEST in this
// order; a malformed value is an internal failure (exit 101).
TimeLimits read_time_limits(bool enforce);
TimeThreshold threshold_for(const TimeLimits& limits, TestKind kind);
TimeClass classify_time(const TimeLimits& limits, TestKind kind, Duration measured);
// Seconds with exactly three decimals, nearest thousandth, then "s".
std::string render_exec_time(Duration d);

}  // namespace runner
