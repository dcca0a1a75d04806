// Eight bytes at a time: the text helpers skip plain stretches a word at a
// time and look byte by byte only where a word says something may be there.
// Each test below is nonzero exactly when some byte of the word matches
// (which bit is set beyond the first match may be off: only zero or not is
// used).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace runner::byte_words {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighs = 0x8080808080808080ull;

// The eight bytes of s from i (i + 8 <= s.size()).
inline uint64_t at(std::string_view s, size_t i) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    return word;
}
// Some byte is 0x80 or above.
inline uint64_t any_high(uint64_t word) { return word & kHighs; }
// Some byte is below n (n <= 0x80).
inline uint64_t any_below(uint64_t word, unsigned char n) {
    return (word - n * kOnes) & ~word & kHighs;
}
// Some byte is below 0x20 or 0x80 and above.
inline uint64_t any_control_or_high(uint64_t word) {
    return ((word - 0x20 * kOnes) | word) & kHighs;
}
// Some byte equals b.
inline uint64_t any_equal(uint64_t word, unsigned char b) {
    const uint64_t x = word ^ (b * kOnes);
    return (x - kOnes) & ~x & kHighs;
}

}  // namespace runner::byte_words
