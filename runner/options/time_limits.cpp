/*
 * Turns three environment variables into warn and critical limits per test kind, then sorts a
 * measured run time against them. read_time_limits passes each variable through
 * read_time_threshold in table order and gives up at the first error. classify_time gets its pair
 * from threshold_for and compares. Nothing is kept between calls; the limits travel by value or
 * reference.
 */
#include "runner/options/time_limits.h"

#include <cstdio>

#include "runner/options/number.h"

namespace runner {

Result<TimeThreshold> read_time_threshold(std::string_view name,
                                          const std::optional<std::string>& value,
                                          TimeThreshold fallback) {
    const auto refused = [](std::string message) {
        return custom_error(ErrorKind::InvalidInput, std::move(message));
    };
    // Only an unset variable falls back: one set to an empty string has no comma and is refused
    // below.
    if (!value) return fallback;
    const std::string& text = *value;
    std::size_t comma = text.find(',');
    if (comma == std::string::npos) {
        return refused("Duration variable " + std::string(name) +
                       " expected to have 2 numbers separated by comma, but got " + text);
    }
    // A second comma belongs to the critical part (and makes it unreadable).
    std::string_view parts[2] = {std::string_view(text).substr(0, comma),
                                 std::string_view(text).substr(comma + 1)};
    uint64_t millis[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        Result<uint64_t> read = read_unsigned(parts[i]);
        if (!read) {
            return refused("Duration value in variable " + std::string(name) +
                           " is expected to be a number, but got " + std::string(parts[i]));
        }
        millis[i] = *read;
    }
    // Equal numbers pass: with "50,50" nothing is ever classed Warn, since classify_time tests
    // critical first.
    if (millis[0] > millis[1]) {
        return refused("Test execution warn time should be less or equal to the critical time");
    }
    return TimeThreshold{Duration::from_millis(millis[0]), Duration::from_millis(millis[1])};
}

Result<TimeLimits> read_time_limits(bool enforce, const EnvLookup& env) {
    TimeLimits defaults;
    TimeLimits limits;
    limits.enforce = enforce;
    struct Slot {
        const char* name;
        TimeThreshold* field;
        TimeThreshold fallback;
    };
    // The field pointers aim into the local limits, so the table is used up before limits is
    // returned.
    const Slot slots[] = {
        {"TEST_TIME_UNIT", &limits.unit, defaults.unit},
        {"TEST_TIME_INTEGRATION", &limits.integration, defaults.integration},
        {"TEST_TIME_DOCTEST", &limits.doc_example, defaults.doc_example},
    };
    for (const Slot& slot : slots) {
        Result<TimeThreshold> read = read_time_threshold(slot.name, env(slot.name), slot.fallback);
        if (!read) return read.error();
        *slot.field = *read;
    }
    return limits;
}

TimeThreshold threshold_for(const TimeLimits& limits, TestKind kind) {
    switch (kind) {
        case TestKind::Unit: return limits.unit;
        case TestKind::Integration: return limits.integration;
        case TestKind::DocExample: return limits.doc_example;
        case TestKind::Unspecified: break;
    }
    // Unspecified has no variable of its own, so the environment cannot change this pair.
    return TimeThreshold{Duration{60, 0}, Duration{120, 0}};
}

TimeClass classify_time(const TimeLimits& limits, TestKind kind, Duration measured) {
    TimeThreshold threshold = threshold_for(limits, kind);
    // Both bounds are inclusive, and critical goes first because such a time passes warn too: with
    // 50 and 100 ms, 100 is Critical, 99 Warn, 49 Normal.
    if (measured >= threshold.critical) return TimeClass::Critical;
    if (measured >= threshold.warn) return TimeClass::Warn;
    return TimeClass::Normal;
}

}  // namespace runner
