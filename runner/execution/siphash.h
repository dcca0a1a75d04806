// The keyed hash behind the seeded shuffle.
#pragma once

#include <cstdint>
#include <string>

namespace runner {

// SipHash-1-3 (c = 1, d = 3) of bytes with a 128-bit key; siphash(2, 4, ...)
// is the published SipHash-2-4.
uint64_t siphash(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, const std::string& bytes);

}  // namespace runner
