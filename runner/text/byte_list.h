// A byte sequence written as the list of its values, "[108, 105, 10]" (an
// empty one "[]"): up to five bytes of text for each byte, so a large
// output makes a list several times its size. The size is counted first,
// eight bytes at a time, so that the text is made in storage sized once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

// Bytes listed per step of append_byte_list; the text it appends to needs
// room for 5 * kByteListBlock bytes beyond the list for the last step.
inline constexpr std::size_t kByteListBlock = 4096;

// The length of the list of bytes, brackets included.
std::size_t byte_list_size(std::string_view bytes);
// Appends the list to text, within storage reserved for it: the text grows
// a block at a time just ahead of the writing, so the zeroes that resize
// writes are still in the cache when the digits replace them.
void append_byte_list(std::string& text, std::string_view bytes);

}  // namespace runner
