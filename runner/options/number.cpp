/*
 * Turns decimal text into a uint64_t in one pass that stops at the first character or step it
 * cannot accept.
 */
#include "runner/options/number.h"

#include <limits>
#include <string>

namespace runner {

Result<uint64_t> read_unsigned(std::string_view text) {
    const auto refused = [](std::string_view reason) {
        return custom_error(ErrorKind::InvalidInput, std::string(reason));
    };
    if (text.empty()) return refused(kReasonEmpty);
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return refused(kReasonInvalidDigit);

    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return refused(kReasonInvalidDigit);
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, digit 5 gives the bound 1844674407370955161 and passes, while digit
        // 6 gives 1844674407370955160 and is refused.
        if (value > (kMax - digit) / 10) return refused(kReasonTooLarge);
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace runner
