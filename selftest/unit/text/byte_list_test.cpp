// The byte list: values in decimal, and a size counted eight bytes at a time
// that matches the text made.
#include <gtest/gtest.h>

#include <string>

#include "runner/text/byte_list.h"

namespace {

std::string listed(std::string_view bytes) {
    std::string text;
    text.reserve(runner::byte_list_size(bytes) + 5 * runner::kByteListBlock + 8);
    runner::append_byte_list(text, bytes);
    return text;
}

TEST(ByteList, ValuesInDecimal) {
    EXPECT_EQ(listed(""), "[]");
    EXPECT_EQ(listed(std::string("\0", 1)), "[0]");
    EXPECT_EQ(listed("x\r\n"), "[120, 13, 10]");
    EXPECT_EQ(listed("\x09\x0a\x63\x64\xff"), "[9, 10, 99, 100, 255]");
}

TEST(ByteList, SizeMatchesTheTextAtEveryLengthAndValue) {
    // Every length across the eight-byte steps and the block boundary, with
    // values on both sides of 10 and 100 in every position of a word.
    const unsigned char values[] = {0, 9, 10, 99, 100, 127, 128, 255};
    for (std::size_t n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 4095u, 4096u, 4097u, 9000u}) {
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(values[(i * 5 + n) % 8]);
        const std::string text = listed(bytes);
        EXPECT_EQ(runner::byte_list_size(bytes), text.size()) << n;
        EXPECT_EQ(text.front(), '[');
        EXPECT_EQ(text.back(), ']');
    }
}

}  // namespace
