/*
 * Picks the terminal form by trying sources in a fixed order and taking the first that serves. The
 * environment is read into a plain struct first and the choice is made from that struct, so a
 * caller can supply its own values and a sink.
 */
#include "runner/terminal/open.h"

#include "runner/platform/console_colors.h"
#include "runner/platform/env.h"
#include "runner/terminal/terminfo_file.h"

namespace runner {
namespace {

// Without a description: the console where there is one, plain text elsewhere.
std::unique_ptr<ColorTerminal> console_or_plain(std::string* sink) {
    if (platform::has_console_colors()) {
        return std::make_unique<ColorTerminal>(
            ColorTerminal::console(platform::console_colors(), sink));
    }
    return std::make_unique<ColorTerminal>(ColorTerminal::plain(sink));
}

}  // namespace

TerminalEnvironment terminal_environment() {
    return {platform::env_var("TERM"), platform::env_var("MSYSCON"),
            terminfo_locations_from_environment()};
}

TerminalDescription mintty_description() {
    TerminalDescription description;
    description.names = {"cygwin"};
    description.numbers["colors"] = 8;
    // These strings go through the same expansion as ones read from a file: colour 4 in "setaf"
    // gives ESC[34m. The single digit after the 3 is enough because colors is 8, so set_foreground
    // lowers 12 to 4 first.
    description.strings["sgr0"] = "\x1b[0m";
    description.strings["bold"] = "\x1b[1m";
    description.strings["setaf"] = "\x1b[3%p1%dm";
    description.strings["setab"] = "\x1b[4%p1%dm";
    return description;
}

std::unique_ptr<ColorTerminal> open_terminal_in(const TerminalEnvironment& environment,
                                                std::string* sink) {
    // An unset TERM skips the mintty check too; a TERM that is set but empty finds no file and
    // still reaches it.
    if (!environment.term) return console_or_plain(sink);
    // A missing or unreadable description is no error: fall back silently.
    if (auto path = find_terminfo_file(*environment.term, environment.locations)) {
        // Only the first file found is read. If it fails to parse, later directories are not
        // searched.
        Result<TerminalDescription> description = read_terminfo_file(*path);
        if (description) {
            return std::make_unique<ColorTerminal>(
                ColorTerminal::with_description(std::move(*description), sink));
        }
    }
    if (environment.msyscon == "mintty.exe") {
        return std::make_unique<ColorTerminal>(
            ColorTerminal::with_description(mintty_description(), sink));
    }
    return console_or_plain(sink);
}

std::unique_ptr<ColorTerminal> open_terminal() { return open_terminal_in(terminal_environment()); }

}  // namespace runner
