/*
 * Carries report text and colour changes to a sink string or standard output, in one of three
 * forms fixed when the object is built. Plain refuses colour changes, the console form records a
 * colour pair and applies it through the platform layer, and the description form expands a
 * capability, strips its padding and sends the bytes down the same path as text. Static capability
 * variables and the current console colours live in the object, so each call can depend on earlier
 * ones.
 */
#include <array>

#include "runner/platform/console.h"
#include "runner/platform/console_colors.h"
#include "runner/terminal/padding.h"
#include "runner/terminal/terminal.h"

namespace runner {

ColorTerminal ColorTerminal::plain(std::string* sink) {
    ColorTerminal terminal;
    terminal.sink_ = sink;
    return terminal;
}

ColorTerminal ColorTerminal::with_description(TerminalDescription description, std::string* sink) {
    ColorTerminal terminal;
    terminal.form_ = Form::Description;
    terminal.sink_ = sink;
    // Colours count only when both foreground and background can be set.
    const auto& strings = description.strings;
    // num_colors_ stays 0 unless this test passes and the count is positive, and set_foreground
    // relies on that before it looks up "setaf".
    if (strings.count("setaf") && strings.count("setab")) {
        auto colors = description.numbers.find("colors");
        if (colors != description.numbers.end() && colors->second > 0) {
            terminal.num_colors_ = static_cast<uint32_t>(colors->second);
        }
    }
    // The move comes last because strings above refers into description.
    terminal.description_ = std::move(description);
    return terminal;
}

ColorTerminal ColorTerminal::console(std::optional<platform::ConsoleColors> colors,
                                     std::string* sink) {
    ColorTerminal terminal;
    terminal.form_ = Form::Console;
    terminal.sink_ = sink;
    platform::ConsoleColors defaults = colors.value_or(platform::ConsoleColors{});
    // The starting colours are kept twice: the current pair changes with set_foreground, the
    // default pair is what reset_colors returns to.
    terminal.default_fg_ = terminal.current_fg_ = defaults.foreground;
    terminal.default_bg_ = terminal.current_bg_ = defaults.background;
    return terminal;
}

Result<void> ColorTerminal::write(std::string_view bytes) {
    if (sink_) {
        sink_->append(bytes);
        return {};
    }
    return platform::write_stdout(bytes);
}

// Padding in the expansion is a delay, not text: the terminal gets the rest.
Result<void> ColorTerminal::write_capability(std::string_view capability,
                                             std::span<const CapabilityValue> params) {
    // variables_ is passed by reference so that static variables set by one capability are still
    // there for the next. A failed expansion returns before anything is written.
    Result<std::string> bytes = expand_capability(capability, params, variables_);
    if (!bytes) return bytes.error();
    return write(without_padding(*bytes));
}

// Writes reach standard output unbuffered, so there is nothing to hold back.

Result<bool> ColorTerminal::set_foreground(uint8_t color) {
    switch (form_) {
        case Form::Plain: return false;
        case Form::Console: current_fg_ = color; return apply_console_colors();
        case Form::Description: break;
    }
    // Bright colours fall back to their normal forms on 8-colour terminals.
    if (color >= 8 && color < 16 && color >= num_colors_) color -= 8;
    if (color >= num_colors_) return false;
    std::array<CapabilityValue, 1> params{static_cast<int32_t>(color)};
    // at() cannot throw here: a colour below num_colors_ means the count is above 0, which
    // requires "setaf" to be present.
    if (Result<void> r = write_capability(description_.strings.at("setaf"), params); !r) {
        return r.error();
    }
    return true;
}

Result<bool> ColorTerminal::reset_colors() {
    switch (form_) {
        case Form::Plain: return false;
        case Form::Console:
            current_fg_ = default_fg_;
            current_bg_ = default_bg_;
            return apply_console_colors();
        case Form::Description: break;
    }
    // The first capability present is the only one tried, even if it fails. No parameters are
    // passed, so any that "sgr" reads count as 0. The colour count is not consulted, so a
    // description without usable colours can still send a reset.
    for (const char* name : {"sgr0", "sgr", "op"}) {
        auto found = description_.strings.find(name);
        if (found == description_.strings.end()) continue;
        if (Result<void> r = write_capability(found->second, {}); !r) return r.error();
        return true;
    }
    return false;
}

uint32_t ColorTerminal::num_colors() const {
    switch (form_) {
        case Form::Plain: return 0;
        case Form::Console: return 16;
        case Form::Description: return num_colors_;
    }
    return 0;
}

std::optional<platform::ConsoleColors> ColorTerminal::current_console_colors() const {
    if (form_ != Form::Console) return std::nullopt;
    return platform::ConsoleColors{current_fg_, current_bg_};
}

// Text written so far has already gone out (writes are unbuffered) in
// the colours it was written in.
Result<bool> ColorTerminal::apply_console_colors() {
    // Both colours are passed together, so a foreground change sends the unchanged background
    // again.
    platform::set_console_colors({current_fg_, current_bg_});
    return true;
}

}  // namespace runner
