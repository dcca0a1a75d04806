// Trimming (ASCII and Unicode white space) and splitting text into lines.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "runner/text/text.h"

namespace {

using runner::TextLine;

TEST(Trim, AsciiSpaceAndUnicodeWhiteSpace) {
    const struct {
        std::string_view in;
        std::string_view ascii;
        std::string_view unicode;
    } cases[] = {
        {"", "", ""},
        {" \t\n\v\f\r", "", ""},
        {"  a b\r\n", "a b", "a b"},
        // No-break space, ideographic space, next line: White_Space, not ASCII.
        {"\xC2\xA0x\xE3\x80\x80", "\xC2\xA0x\xE3\x80\x80", "x"},
        {"\xC2\x85 y \xC2\x85", "\xC2\x85 y \xC2\x85", "y"},
        // Alternating kinds are all taken off.
        {" \xE2\x80\x83 \xE2\x80\xA8z", "\xE2\x80\x83 \xE2\x80\xA8z", "z"},
        // A zero-width space is not White_Space.
        {"\xE2\x80\x8Bq", "\xE2\x80\x8Bq", "\xE2\x80\x8Bq"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runner::trim_ascii_space(c.in), c.ascii) << testing::PrintToString(c.in);
        EXPECT_EQ(runner::trim_white_space(c.in), c.unicode) << testing::PrintToString(c.in);
    }
}

TEST(SplitLines, LinesWithoutTheirBreakAndAMissingLastBreakMarked) {
    const struct {
        std::string_view in;
        std::vector<TextLine> lines;
    } cases[] = {
        {"", {}},
        {"\n", {{"", true}}},
        {"a", {{"a", false}}},
        {"a\n", {{"a", true}}},
        {"a\r\n\nb", {{"a\r", true}, {"", true}, {"b", false}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runner::split_lines(c.in), c.lines) << testing::PrintToString(c.in);
    }
}

}  // namespace
