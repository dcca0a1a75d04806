// Choosing the output object from the environment: a terminfo description,
// the built-in mintty description, then the console (plain where there is none).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runner/terminal/terminal.h"
#include "runner/terminal/terminfo_search.h"

namespace runner {

struct TerminalEnvironment {
    std::optional<std::string> term;     // TERM (unset or not Unicode: none)
    std::optional<std::string> msyscon;  // MSYSCON
    TerminfoLocations locations;
};

TerminalEnvironment terminal_environment();

// The description used under mintty when no terminfo file serves.
TerminalDescription mintty_description();

// open_terminal for a given environment; writes go to *sink when given.
std::unique_ptr<ColorTerminal> open_terminal_in(const TerminalEnvironment& environment,
                                                std::string* sink = nullptr);

}  // namespace runner
