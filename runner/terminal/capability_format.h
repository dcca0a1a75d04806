// The printf-like output conversions of capability strings: %d %o %x %X %s
// with the flags "-+# ", a width and a precision, and %c.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runner/result.h"
#include "runner/terminal/expand.h"

namespace runner {

struct CapabilityFormat {
    bool left = false;   // '-'
    bool plus = false;   // '+'
    bool alt = false;    // '#'
    bool space = false;  // ' '
    bool zero = false;   // width written with a leading 0
    uint32_t width = 0;
    std::optional<uint32_t> precision;
    char conversion = 'd';  // one of d o x X s c
};

// Appends the converted value to out, or fails with an InvalidData error.
Result<void> format_capability_value(const CapabilityValue& value, const CapabilityFormat& format,
                                     std::string& out);

}  // namespace runner
