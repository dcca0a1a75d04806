// Console text attributes and terminfo colour numbers. The console keeps red
// in bit 2 and blue in bit 0, the reverse of terminfo's numbering; bit 3 of
// each nibble is the intensity that turns 0-7 into 8-15. Internal to the
// Windows side of the platform layer; pure, so the self-tests can check it.
#pragma once

#include <cstdint>

#include "runner/platform/console_colors.h"

namespace runner::platform::win {

// The attribute (low byte: foreground nibble, then background) for colours.
uint16_t attribute_of(ConsoleColors colors);

// The colours of an attribute; bits above the low byte are left out.
ConsoleColors colors_of(uint16_t attribute);

}  // namespace runner::platform::win
