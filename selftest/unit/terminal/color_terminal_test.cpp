// The output object's colour operations for each form, written into a sink.
#include <gtest/gtest.h>

#include "runner/platform/console_colors.h"
#include "runner/terminal/terminal.h"

namespace runner {
namespace {

// Three branches by parameter: below 8 gives 3N, 8 to 15 gives 9 followed by N-8, and the rest use
// the 38;5;N form. So 2 becomes "32", 10 becomes "92" and 200 becomes "38;5;200".
const char* const kXtermSetaf = "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";

TerminalDescription description(int32_t colors, std::map<std::string, std::string> strings) {
    TerminalDescription d;
    d.names = {"gv-test"};
    // A negative count leaves the number out of the description altogether, while 0 is stored as a
    // real zero.
    if (colors >= 0) d.numbers["colors"] = colors;
    d.strings = std::move(strings);
    return d;
}

// set_foreground(color) on a fresh terminal: (changed, bytes written).
std::pair<bool, std::string> foreground(const TerminalDescription& d, uint8_t color) {
    std::string sink;
    ColorTerminal terminal = ColorTerminal::with_description(d, &sink);
    Result<bool> changed = terminal.set_foreground(color);
    EXPECT_TRUE(changed.ok());
    // EXPECT_TRUE does not stop the function, so ok() is tested again before the result is
    // dereferenced. A failed call comes back as false with whatever reached the sink.
    return {changed.ok() && *changed, sink};
}

// The count comes from the description only when the number and both colour strings are present.
// With any of the three absent it is 0, so callers see a terminal without colours.
TEST(DescriptionTerminal, ColourCountNeedsBothSetafAndSetab) {
    const std::map<std::string, std::string> both = {{"setaf", "F%p1%d"}, {"setab", "B%p1%d"}};
    EXPECT_EQ(ColorTerminal::with_description(description(8, both)).num_colors(), 8u);
    EXPECT_EQ(ColorTerminal::with_description(description(256, both)).num_colors(), 256u);
    EXPECT_EQ(ColorTerminal::with_description(description(-1, both)).num_colors(), 0u);
    EXPECT_EQ(ColorTerminal::with_description(description(8, {{"setaf", "F"}})).num_colors(), 0u);
    EXPECT_EQ(ColorTerminal::with_description(description(8, {{"setab", "B"}})).num_colors(), 0u);
}

TEST(DescriptionTerminal, ForegroundColours) {
    const std::map<std::string, std::string> ansi = {{"setaf", "\x1b[3%p1%dm"},
                                                     {"setab", "\x1b[4%p1%dm"}};
    // setab is here only to make the colour count non-zero. Its text would show up in the sink if
    // it were ever sent.
    const std::map<std::string, std::string> xterm = {{"setaf", kXtermSetaf}, {"setab", "x"}};
    using Outcome = std::pair<bool, std::string>;
    // With 8 colours, 8 to 15 lose 8 before expansion: 10 becomes 2, 15 becomes 7. From 16 up a
    // colour that is not below the count is refused with false and no bytes. With 12 colours, 12
    // is not below the count, so 12-8=4 gives "34". The last row has setaf but no setab, so its
    // count is 0 and nothing is sent.
    const std::vector<std::tuple<TerminalDescription, uint8_t, Outcome>> cases = {
        {description(8, ansi), 2, {true, "\x1b[32m"}},
        {description(8, ansi), 10, {true, "\x1b[32m"}},  // bright falls back to normal
        {description(8, ansi), 15, {true, "\x1b[37m"}},
        {description(8, ansi), 16, {false, ""}},
        {description(8, ansi), 255, {false, ""}},
        {description(16, xterm), 10, {true, "\x1b[92m"}},  // kept where 16 colours exist
        {description(256, xterm), 9, {true, "\x1b[91m"}},
        {description(256, xterm), 200, {true, "\x1b[38;5;200m"}},
        {description(12, xterm), 11, {true, "\x1b[93m"}},  // 11 is below 12: unchanged
        {description(12, xterm), 12, {true, "\x1b[34m"}},
        {description(0, ansi), 1, {false, ""}},
        {description(8, {{"setaf", "\x1b[3%p1%dm"}, {"sgr0", "\x1b[m"}}), 2, {false, ""}},
    };
    for (const auto& [d, color, expected] : cases) {
        EXPECT_EQ(foreground(d, color), expected) << int(color);
    }
}

TEST(DescriptionTerminal, ResetUsesSgr0ThenSgrThenOp) {
    // With no attribute asked for, %p1 is zero, the ";7" branch is skipped and the result is
    // "\x1b[0m". That differs from the sgr0 and op values below, so the bytes tell which
    // capability was used.
    const std::string sgr = "\x1b[0%?%p1%t;7%;m";
    using Outcome = std::pair<bool, std::string>;
    // Each row drops the capability that won in the row before. The first three have no colour
    // strings, so a reset does not depend on the colour count. The last has colours but no way to
    // reset, which is false and not an error.
    const std::vector<std::pair<std::map<std::string, std::string>, Outcome>> cases = {
        {{{"sgr0", "\x1b[m"}, {"sgr", sgr}, {"op", "\x1b[39;49m"}}, {true, "\x1b[m"}},
        {{{"sgr", sgr}, {"op", "\x1b[39;49m"}}, {true, "\x1b[0m"}},
        {{{"op", "\x1b[39;49m"}}, {true, "\x1b[39;49m"}},
        {{{"setaf", "x"}, {"setab", "y"}}, {false, ""}},
    };
    for (const auto& [strings, expected] : cases) {
        std::string sink;
        ColorTerminal terminal = ColorTerminal::with_description(description(8, strings), &sink);
        Result<bool> changed = terminal.reset_colors();
        ASSERT_TRUE(changed.ok());
        EXPECT_EQ(std::make_pair(*changed, sink), expected);
    }
}

TEST(DescriptionTerminal, ExpansionFailureIsAnErrorAndWritesNothing) {
    std::string sink;
    // "%Q" is an unknown operation and "%d" pops an empty stack. The escape bytes before "%Q" are
    // already valid output, so the empty sink below shows that a capability is expanded in full
    // before anything is written.
    ColorTerminal terminal = ColorTerminal::with_description(
        description(8, {{"setaf", "\x1b[%p1%Q"}, {"setab", "x"}, {"sgr0", "%d"}}), &sink);
    Result<bool> set = terminal.set_foreground(1);
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(set.error().message, "unrecognized format option Q");
    Result<bool> reset = terminal.reset_colors();
    ASSERT_FALSE(reset.ok());
    EXPECT_EQ(reset.error().message, "stack is empty");
    EXPECT_EQ(sink, "");
}

TEST(PlainTerminal, WritesTextAndNeverColours) {
    std::string sink;
    ColorTerminal terminal = ColorTerminal::plain(&sink);
    ASSERT_TRUE(terminal.write("ok").ok());
    // Colour calls on the plain form succeed with false, so callers need not ask first which form
    // they hold.
    Result<bool> set = terminal.set_foreground(2);
    Result<bool> reset = terminal.reset_colors();
    ASSERT_TRUE(set.ok() && reset.ok());
    EXPECT_FALSE(*set);
    EXPECT_FALSE(*reset);
    ASSERT_TRUE(terminal.write(" done").ok());
    EXPECT_EQ(sink, "ok done");
    EXPECT_EQ(terminal.num_colors(), 0u);
}

// Console colours read as "foreground/background" in failure messages.
std::string text(const std::optional<platform::ConsoleColors>& colors) {
    if (!colors) return "none";
    return std::to_string(colors->foreground) + "/" + std::to_string(colors->background);
}

TEST(ConsoleTerminal, ColoursChangeAndReturnToTheDefaults) {
    std::string sink;
    // Without the console's own colours: white on black.
    ColorTerminal plain_default = ColorTerminal::console(std::nullopt, &sink);
    EXPECT_EQ(text(plain_default.current_console_colors()), "7/0");
    EXPECT_EQ(plain_default.num_colors(), 16u);
    Result<bool> red = plain_default.set_foreground(1);
    ASSERT_TRUE(red.ok() && *red);
    EXPECT_EQ(text(plain_default.current_console_colors()), "1/0");
    // With 16 colours, 9 stays 9 instead of falling back to 1 as it does with 8.
    ASSERT_TRUE(plain_default.set_foreground(9).ok());
    EXPECT_EQ(text(plain_default.current_console_colors()), "9/0");
    Result<bool> reset = plain_default.reset_colors();
    ASSERT_TRUE(reset.ok() && *reset);
    EXPECT_EQ(text(plain_default.current_console_colors()), "7/0");

    // Bright yellow on blue read from the console comes back on reset.
    ColorTerminal yellow_on_blue = ColorTerminal::console(platform::ConsoleColors{11, 4}, &sink);
    // Only the foreground is replaced; background 4 stays as it was read from the console.
    ASSERT_TRUE(yellow_on_blue.set_foreground(2).ok());
    EXPECT_EQ(text(yellow_on_blue.current_console_colors()), "2/4");
    ASSERT_TRUE(yellow_on_blue.reset_colors().ok());
    EXPECT_EQ(text(yellow_on_blue.current_console_colors()), "11/4");
    // The console form changes colours through the console, it writes no bytes.
    EXPECT_EQ(sink, "");
    // The other forms have no console colours.
    EXPECT_EQ(text(ColorTerminal::plain(&sink).current_console_colors()), "none");
    EXPECT_EQ(
        text(ColorTerminal::with_description(description(8, {}), &sink).current_console_colors()),
        "none");
}

}  // namespace
}  // namespace runner
