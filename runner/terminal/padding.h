// Padding in expanded capability strings. "$<5>", "$<2*>", "$<3/>" or
// "$<1.5*/>" ask the sender for a delay (in milliseconds, per affected line,
// mandatory); they are not bytes for the terminal.
#pragma once

#include <string>
#include <string_view>

namespace runner {

// The bytes a terminal receives for an expanded capability: every padding
// request dropped, the rest unchanged. The scan is the one ncurses'
// tputs makes, so the result is what `tput` writes. We never delay, and never
// send pad characters in place of a delay.
std::string without_padding(std::string_view expanded);

}  // namespace runner
