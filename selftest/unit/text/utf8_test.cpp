/*
 * Runs tables of byte strings through the UTF-8 functions to fix where one sequence ends and the
 * next begins. utf8_lossy and is_valid_utf8 share a table, because text is valid exactly when its
 * lossy copy equals it. visible_controls gets a sweep over the code points below 0x100 and then a
 * table; unlike utf8_lossy, it must leave ill-formed bytes alone. utf8_sequence is checked
 * directly for the length and code point at the start of its input.
 */
#include <gtest/gtest.h>

#include "runner/text/text.h"

using runner::is_valid_utf8;
using runner::utf8_lossy;
using runner::visible_controls;

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// A row for both table tests: out is the text expected from the function under test, whether lossy
// or made visible.
struct LossyCase {
    const char* what;
    std::string in;
    std::string out;
};

// A maximal subpart is the longest start of a sequence that could still have become well formed,
// and it turns into one U+FFFD. E2 82 gives one, since just its last byte is lacking; E0 80 AF
// gives three, since 80 may not follow E0 and each byte then stands alone.
TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubsequence) {
    // Some literals are split in two because a hex escape takes in every hex digit after it: \xFF
    // followed directly by b would be read as one oversized escape.
    const LossyCase cases[] = {
        {"ascii and empty", "", ""},
        {"plain", "a/b\tc\n", "a/b\tc\n"},
        {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"boundaries kept",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"lone invalid byte",
         "a\xFF"
         "b",
         "a" + R + "b"},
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
        {"truncated then ascii",
         "\xE2\x82"
         "A",
         R + "A"},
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
    // The length is given because a string built from the bare literal would end at the NUL.
    std::string in("a\0b", 3);
    EXPECT_EQ(utf8_lossy(in), in);
    EXPECT_TRUE(is_valid_utf8(in));
}

TEST(VisibleControls, EveryControlCharacterButTabLineFeedAndReturn) {
    // Which characters change; the exact visible forms are in the table below.
    for (unsigned c = 0; c < 0x100; ++c) {
        // Code points from 0x80 need two bytes: 0x9B becomes C2 (0xC0 | 2) and 9B (0x80 | 0x1B).
        const std::string in = c < 0x80 ? std::string(1, static_cast<char>(c))
                                        : std::string{static_cast<char>(0xC0 | (c >> 6)),
                                                      static_cast<char>(0x80 | (c & 0x3F))};
        const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
        const bool kept = !control || c == '\t' || c == '\n' || c == '\r';
        const std::string out = visible_controls(in);
        if (kept) {
            EXPECT_EQ(out, in) << c;
        } else {
            EXPECT_EQ(out.substr(0, 3), "\\u{") << c;
            EXPECT_EQ(out.back(), '}') << c;
        }
    }
}

TEST(VisibleControls, TerminalSequencesInText) {
    // C0 9B carries the bits of 0x1B, but as an overlong form it is not ESC and stays as it is.
    // After a stray C2 the byte 1B must still be escaped, so a broken lead byte may not swallow
    // what follows it.
    const LossyCase cases[] = {
        {"clear, retitle, hide", "\x1b[2J\x1b]0;title\x07\x1b[8m",
         "\\u{1b}[2J\\u{1b}]0;title\\u{7}\\u{1b}[8m"},
        {"C1 CSI and OSC",
         "a\xC2\x9B"
         "31mb\xC2\x9D"
         "0;t\xC2\x9C",
         "a\\u{9b}31mb\\u{9d}0;t\\u{9c}"},
        {"NUL, DEL and the C1 bounds", std::string("x\0y\x7f\xC2\x80\xC2\x9F", 8),
         "x\\u{0}y\\u{7f}\\u{80}\\u{9f}"},
        {"line structure kept", "a\tb\r\nc\n", "a\tb\r\nc\n"},
        {"other characters kept", "\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"text that looks like an escape", "\\u{1b} C:\\dir", "\\u{1b} C:\\dir"},
        // Ill-formed bytes are no code points: left as they are.
        {"lone continuation byte",
         "\x9b"
         "1m",
         "\x9b"
         "1m"},
        {"lead byte cut short", "\xC2", "\xC2"},
        {"lead byte before a control", "\xC2\x1b", "\xC2\\u{1b}"},
        {"overlong ESC", "\xC0\x9B", "\xC0\x9B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(visible_controls(c.in), c.out) << c.what;
    }
}

// The sequence at the start: its length and code point when well formed,
// 0 for every kind of ill-formed start.
TEST(Utf8Sequence, LengthAndCodePointOfTheFirstSequence) {
    const struct {
        std::string_view in;
        size_t length;
        char32_t code_point;
    } cases[] = {
        {"A rest", 1, U'A'},
        {"\xC3\xA9", 2, U'\u00E9'},
        {"\xE2\x82\xAC!", 3, U'\u20AC'},
        {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
        {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
        {"", 0, 0},
        {"\x80", 0, 0},              // continuation byte
        {"\xC0\x81", 0, 0},          // overlong
        {"\xE0\x9F\xBF", 0, 0},      // overlong
        {"\xED\xA0\x80", 0, 0},      // surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
        {"\xF5\x80\x80", 0, 0},      // no sequence starts with F5
        {"\xE2\x82", 0, 0},          // cut short
    };
    for (const auto& c : cases) {
        // Reset for each row, so a code point left by the row before cannot pass for this one's.
        char32_t cp = 0;
        EXPECT_EQ(runner::utf8_sequence(c.in, cp), c.length) << testing::PrintToString(c.in);
        // For length 0 just the return value is checked; the test leaves open what cp then holds.
        if (c.length) {
            EXPECT_EQ(cp, c.code_point) << testing::PrintToString(c.in);
        }
    }
}

}  // namespace
