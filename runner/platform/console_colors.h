// Console colours set through calls rather than escape sequences.
#pragma once

#include <cstdint>
#include <optional>

namespace runner::platform {

// Some systems colour their console through calls rather than escape
// sequences (Windows); POSIX has no such console, and there output without
// a terminal description is plain. Colours are numbered as terminfo numbers
// them: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan,
// 7 white, and 8-15 their bright forms.
struct ConsoleColors {
    uint8_t foreground = 7;
    uint8_t background = 0;
    bool operator==(const ConsoleColors&) const = default;
};
// Whether this system has such a console at all.
bool has_console_colors();
// The colours standard output's console shows now; nullopt when standard
// output is no such console (always on POSIX).
std::optional<ConsoleColors> console_colors();
// Sets the colours of what is written to standard output's console from now
// on; nothing happens when there is none.
void set_console_colors(ConsoleColors colors);

}  // namespace runner::platform
