#include "runner/options/number.h"

#include <limits>

namespace runner {

NumberRead read_unsigned(std::string_view text) {
    if (text.empty()) return {std::nullopt, kReasonEmpty};
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return {std::nullopt, kReasonInvalidDigit};

    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return {std::nullopt, kReasonInvalidDigit};
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (kMax - digit) / 10) return {std::nullopt, kReasonTooLarge};
        value = value * 10 + digit;
    }
    return {value, {}};
}

}  // namespace runner
