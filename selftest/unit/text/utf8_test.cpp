#include <gtest/gtest.h>

#include "runner/text/text.h"

using runner::is_valid_utf8;
using runner::utf8_lossy;

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
    const char* what;
    std::string in;
    std::string out;
};

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubsequence) {
    const LossyCase cases[] = {
        {"ascii and empty", "", ""},
        {"plain", "a/b\tc\n", "a/b\tc\n"},
        {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"boundaries kept", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"lone invalid byte", "a\xFF" "b", "a" + R + "b"},
        {"lone continuation bytes, one each", "\x80\xBF", R + R},
        {"overlong two-byte lead bytes", "\xC0\xAF\xC1\xBF", R + R + R + R},
        {"overlong three-byte form", "\xE0\x80\xAF", R + R + R},
        {"overlong four-byte form", "\xF0\x80\x80\xAF", R + R + R + R},
        {"surrogate D800", "\xED\xA0\x80", R + R + R},
        {"surrogate DFFF", "\xED\xBF\xBF", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"lead bytes F5..FF", "\xF5\xF8\xFC\xFE", R + R + R + R},
        {"truncated three-byte at end", "x\xE2\x82", "x" + R},
        {"truncated four-byte at end", "\xF0\x9F\x98", R},
        {"truncated then ascii", "\xE2\x82" "A", R + "A"},
        {"truncated then a valid lead", "\xF0\x9F\xC3\xA9", R + "\xC3\xA9"},
        // The classic table: each maximal subpart is one replacement.
        {"mixed sequence", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.what;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.what;
    }
}

TEST(Utf8Lossy, KeepsNulBytes) {
    std::string in("a\0b", 3);
    EXPECT_EQ(utf8_lossy(in), in);
    EXPECT_TRUE(is_valid_utf8(in));
}

}  // namespace
