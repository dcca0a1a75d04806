// The output object every report writer writes through, with its two colour
// operations. Three forms: a terminfo description (escape sequences), the
// Windows console (text attributes), or plain output without colour.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/platform/console_colors.h"
#include "runner/result.h"
#include "runner/terminal/expand.h"

namespace runner {

struct TerminalDescription {
    std::vector<std::string> names;
    std::map<std::string, bool> booleans;
    std::map<std::string, int32_t> numbers;
    std::map<std::string, std::string> strings;  // byte strings
};

class ColorTerminal {
public:
    // Writes go to standard output, or into *sink when one is given (tests).
    static ColorTerminal plain(std::string* sink = nullptr);
    static ColorTerminal with_description(TerminalDescription description,
                                          std::string* sink = nullptr);
    // Console form: defaults from the console's colours (7/0 when absent).
    static ColorTerminal console(std::optional<platform::ConsoleColors> colors,
                                 std::string* sink = nullptr);

    Result<void> write(std::string_view bytes);
    // Whether the colour was changed; an expansion or write failure is an error.
    Result<bool> set_foreground(uint8_t color);
    Result<bool> reset_colors();

    // 0 for plain; the usable colour count of a description; 16 for a console.
    uint32_t num_colors() const;
    // The console form's current colours (none for other forms).
    std::optional<platform::ConsoleColors> current_console_colors() const;

private:
    enum class Form { Plain, Description, Console };
    Form form_ = Form::Plain;
    std::string* sink_ = nullptr;
    TerminalDescription description_;
    uint32_t num_colors_ = 0;
    uint8_t default_fg_ = 7, default_bg_ = 0, current_fg_ = 7, current_bg_ = 0;
    CapabilityVariables variables_;  // static %P/%g variables of this terminal
    Result<bool> apply_console_colors();
    // Expands a capability and writes what the terminal is to receive.
    Result<void> write_capability(std::string_view capability,
                                  std::span<const CapabilityValue> params);
};

// Opens the output object for standard output (called once per run or listing).
// On POSIX without a description this is the plain form.
std::unique_ptr<ColorTerminal> open_terminal();

// Whether the console report is coloured for these options.
}  // namespace runner
