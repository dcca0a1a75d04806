// Short names of the standard terminfo capabilities, in the order in which a
// compiled description lists its booleans, numbers and strings.
#pragma once

#include <array>
#include <cstddef>

namespace runner {

inline constexpr std::size_t kBooleanCapabilityCount = 44;
inline constexpr std::size_t kNumberCapabilityCount = 39;
inline constexpr std::size_t kStringCapabilityCount = 414;

extern const std::array<const char*, kBooleanCapabilityCount> kBooleanCapabilityNames;
extern const std::array<const char*, kNumberCapabilityCount> kNumberCapabilityNames;
extern const std::array<const char*, kStringCapabilityCount> kStringCapabilityNames;

}  // namespace runner
