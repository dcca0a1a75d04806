// The one reader of unsigned decimal numbers used by options and settings
// (--test-threads, --shuffle-seed, TEST_THREADS, TEST_SHUFFLE_SEED and the
// time variables).
#pragma once

#include <cstdint>
#include <string_view>

#include "runner/result.h"

namespace runner {

inline constexpr std::string_view kReasonEmpty = "cannot parse integer from empty string";
inline constexpr std::string_view kReasonInvalidDigit = "invalid digit found in string";
inline constexpr std::string_view kReasonTooLarge = "number too large to fit in target type";

// An optional single "+" then one or more ASCII digits, nothing else, at
// most 2^64-1. Read left to right: the first fault met gives the reason
// (the error's message, one of the three above).
Result<uint64_t> read_unsigned(std::string_view text);

}  // namespace runner
