// Console text attributes and terminfo colour numbers, both ways.
#include <gtest/gtest.h>

#include <vector>

#include "runner/platform/console_colors.h"
#include "runner/platform/windows/console_colors.h"

namespace platform = runner::platform;
namespace win = runner::platform::win;

// Terminfo counts red as bit 0 and blue as bit 2, while a console attribute has blue in bit 0 and
// red in bit 2, so those two bits swap and green and the bright bit stay. For {3, 9, 0xC6},
// foreground 3 (red and green) becomes 6, background 9 (bright red) becomes 0xC, and the
// background fills the high nibble.
TEST(ConsoleColors, AttributeArithmetic) {
    struct Case {
        uint8_t fg, bg;
        uint16_t attribute;
    };
    const std::vector<Case> cases = {
        {1, 0, 0x04}, {9, 0, 0x0C}, {2, 0, 0x02},  {3, 0, 0x06}, {4, 0, 0x01},
        {5, 0, 0x05}, {6, 0, 0x03}, {7, 0, 0x07},  {0, 7, 0x70}, {15, 8, 0x8F},
        {1, 4, 0x14}, {3, 9, 0xC6}, {11, 4, 0x1E}, {2, 4, 0x12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win::attribute_of({c.fg, c.bg}), c.attribute) << int(c.fg) << "/" << int(c.bg);
        platform::ConsoleColors back = win::colors_of(c.attribute);
        EXPECT_EQ(back.foreground, c.fg);
        EXPECT_EQ(back.background, c.bg);
    }
    // Covers each of the 256 foreground and background pairs, so no two may share an attribute.
    for (uint16_t attribute = 0; attribute < 0x100; ++attribute) {
        EXPECT_EQ(win::attribute_of(win::colors_of(attribute)), attribute);
    }
    // Only the low byte holds colours.
    EXPECT_EQ(win::attribute_of(win::colors_of(0x801E)), 0x1E);
    // Unknown colours are white on black.
    platform::ConsoleColors none;
    EXPECT_EQ(none.foreground, 7);
    EXPECT_EQ(none.background, 0);
}
