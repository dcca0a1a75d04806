// Expansion of parameterized terminfo capability strings (the %-language of
// terminfo(5)): a small stack machine over numbers and byte strings.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "runner/result.h"

namespace runner {

// A parameter or stack value: a number or a byte string.
using CapabilityValue = std::variant<int32_t, std::string>;

// The static variables %PA..%PZ / %gA..%gZ, kept from one expansion to the
// next by whoever owns this object. Dynamic variables (a..z) live for one
// expansion only.
struct CapabilityVariables {
    std::array<CapabilityValue, 26> statics{};
};

// Widths and precisions above this bound are refused, so that a corrupt
// description cannot make us build an enormous string.
inline constexpr uint32_t kMaxFormatWidth = 0xFFFF;

// Expands `capability` with up to nine parameters (missing ones count as 0).
// Failures are InvalidData errors. An escape cut short by the end of the
// string produces nothing.
Result<std::string> expand_capability(std::string_view capability,
                                      std::span<const CapabilityValue> params,
                                      CapabilityVariables& variables);

}  // namespace runner
