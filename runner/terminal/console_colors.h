// Windows console text attributes and terminfo colour numbers. The console
// keeps red in bit 2 and blue in bit 0, the reverse of terminfo's numbering;
// bit 3 of each nibble is the intensity that turns 0-7 into 8-15.
#pragma once

#include <cstdint>
#include <optional>

namespace runner {

struct ConsoleColors {
    uint8_t foreground = 7;
    uint8_t background = 0;
};

// The attribute for a foreground and background colour.
uint16_t console_attribute(uint8_t foreground, uint8_t background);

// The colours of an attribute; white on black when there is none.
ConsoleColors console_colors(std::optional<uint16_t> attribute);

}  // namespace runner
