/*
 * Converts colour pairs to console attributes and back, one nibble per colour, with one table for
 * both directions.
 */
#include "runner/platform/console_colors.h"
#include "runner/platform/windows/console_colors.h"

namespace runner::platform::win {
namespace {

// Swaps the red and blue bits; its own inverse.
constexpr uint8_t kBits[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint16_t nibble(uint8_t color) {
    return static_cast<uint16_t>(kBits[color % 8] | (color >= 8 ? 0x08 : 0));
}

uint8_t color_of(uint16_t nibble) {
    return static_cast<uint8_t>(kBits[nibble & 0x07] + ((nibble & 0x08) ? 8 : 0));
}

}  // namespace

uint16_t attribute_of(ConsoleColors colors) {
    // Foreground 1 and background 12 become nibbles 4 and 9, giving 0x94; colors_of turns 0x94
    // back into 1 and 12.
    return static_cast<uint16_t>(nibble(colors.foreground) | (nibble(colors.background) << 4));
}

ConsoleColors colors_of(uint16_t attribute) {
    return {color_of(attribute & 0x0F), color_of((attribute >> 4) & 0x0F)};
}

}  // namespace runner::platform::win
