// A duration with nanosecond resolution and an unsigned 64-bit count of
// whole seconds, so that limits up to 2^64-1 milliseconds compare exactly.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace runner {

struct Duration {
    uint64_t secs = 0;
    uint32_t nanos = 0;  // 0 .. 999'999'999

    static Duration from_millis(uint64_t ms) {
        return Duration{ms / 1000, static_cast<uint32_t>((ms % 1000) * 1'000'000)};
    }
    static Duration from_nanos(uint64_t ns) {
        return Duration{ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000)};
    }
    template <class Rep, class Period>
    static Duration from_chrono(std::chrono::duration<Rep, Period> d) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
        return from_nanos(ns < 0 ? 0 : static_cast<uint64_t>(ns));
    }
    // Whole seconds plus nanoseconds / 1e9, in double precision.
    double as_secs_f64() const {
        return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
    }
    friend auto operator<=>(const Duration&, const Duration&) = default;
};

}  // namespace runner
