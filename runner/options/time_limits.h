// Warn and critical execution-time limits per test kind.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runner/duration.h"
#include "runner/result.h"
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

// Looks up an environment variable: nullopt when unset or not valid text.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// Reads TEST_TIME_UNIT, TEST_TIME_INTEGRATION, TEST_TIME_DOCTEST in this
// order: the limits, or an error whose message is that of the first
// malformed value (which stops the program).
Result<TimeLimits> read_time_limits(bool enforce, const EnvLookup& env);

// One variable "WARN,CRITICAL" in milliseconds: the pair, or an error with
// the message that stops the program. An unset variable gives the fallback.
Result<TimeThreshold> read_time_threshold(std::string_view name,
                                          const std::optional<std::string>& value,
                                          TimeThreshold fallback);
TimeThreshold threshold_for(const TimeLimits& limits, TestKind kind);
TimeClass classify_time(const TimeLimits& limits, TestKind kind, Duration measured);

}  // namespace runner
