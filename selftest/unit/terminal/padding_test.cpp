// Padding ("$<5>", "$<2*/>" ...) in expanded capabilities is a delay, never
// output: what we write must equal what ncurses' tput writes, for the forms
// of terminfo/padding.ti and for the system entries that carry padding.
#include <gtest/gtest.h>

#include "runner/terminal/expand.h"
#include "runner/terminal/open.h"
#include "runner/terminal/padding.h"
#include "runner/terminal/terminfo_file.h"
#include "selftest/unit/terminal/terminfo_tools.h"

namespace runner {
namespace {

using ToolEnv = std::vector<std::pair<std::string, std::string>>;

TEST(WithoutPadding, DropsDelaysAndKeepsEverythingElse) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\x1b[m\x0f$<2>", "\x1b[m\x0f"},
        {"A$<5*>B$<3/>C$<1.5*/>D$<.5>E$<12.34*/*>F", "ABCDEF"},
        {"$<2>$<3>", ""},
        {"no padding at all", "no padding at all"},
        {"cost $5, $<x>, $<>, $<*>", "cost $5, $<x>, $<>, $<*>"},
        {"A$$<2>B", "A$$<2>B"},  // "$$" is text, so "<2>" is too
        {"A$<2", "A$<2"},        // never closed
        {"A$<", "A$<"},
        {"A$", "A$"},
    };
    for (const auto& [expanded, sent] : cases) {
        EXPECT_EQ(without_padding(expanded), sent) << expanded;
    }
}

// The entries of terminfo/padding.ti, compiled by tic.
class PaddingEntry : public testing::CompiledTerminfo {
protected:
    void SetUp() override {
        GV_REQUIRE_NCURSES_TOOLS();
        ASSERT_NO_FATAL_FAILURE(compile_file("padding.ti"));
    }
};

TEST_F(PaddingEntry, EveryFormIsSentAsTputSendsIt) {
    std::optional<std::string> path =
        find_terminfo_file("gv-padding", {db_, std::nullopt, std::nullopt});
    ASSERT_TRUE(path);
    Result<TerminalDescription> description = read_terminfo_file(*path);
    ASSERT_TRUE(description.ok()) << description.error().message;
    const ToolEnv env = {{"TERMINFO", db_}};
    size_t compared = 0;
    for (const auto& [name, value] : description->strings) {
        if (value.find('%') != std::string::npos) continue;  // parameters: see below
        testing::ToolRun expected = testing::tput("gv-padding", {name}, env);
        ASSERT_TRUE(expected.ok) << name;
        CapabilityVariables variables;
        Result<std::string> expanded = expand_capability(value, {}, variables);
        ASSERT_TRUE(expanded.ok()) << name;
        EXPECT_EQ(without_padding(*expanded), expected.out) << name << "=" << value;
        ++compared;
    }
    EXPECT_GE(compared, 20u);  // the source's forms, not an empty description
}

TEST_F(PaddingEntry, ColoursAndResetOnTheTerminalCarryNoPadding) {
    // A delay computed from the parameter ("$<%p1%d/>") and a fixed one in sgr0.
    TerminalEnvironment environment{"gv-padding", std::nullopt, {db_, std::nullopt, std::nullopt}};
    const ToolEnv env = {{"TERMINFO", db_}};
    for (uint8_t color : {1, 2, 3}) {
        std::string sink;
        std::unique_ptr<ColorTerminal> terminal = open_terminal_in(environment, &sink);
        ASSERT_EQ(terminal->num_colors(), 8u);
        Result<bool> set = terminal->set_foreground(color);
        ASSERT_TRUE(set.ok() && *set);
        testing::ToolRun setaf = testing::tput("gv-padding", {"setaf", std::to_string(color)}, env);
        ASSERT_TRUE(setaf.ok);
        EXPECT_EQ(sink, setaf.out) << int(color);
        EXPECT_EQ(sink, "\x1b[3" + std::to_string(color) + "m");
    }
    std::string sink;
    std::unique_ptr<ColorTerminal> terminal = open_terminal_in(environment, &sink);
    Result<bool> reset = terminal->reset_colors();
    ASSERT_TRUE(reset.ok() && *reset);
    testing::ToolRun sgr0 = testing::tput("gv-padding", {"sgr0"}, env);
    ASSERT_TRUE(sgr0.ok);
    EXPECT_EQ(sink, sgr0.out);
    EXPECT_EQ(sink, "\x1b[m\x0f");
}

TEST(SystemPadding, EntriesWithPaddingAreSentAsTputSendsThem) {
    GV_REQUIRE_NCURSES_TOOLS();
    const TerminfoLocations locations = terminfo_locations_from_environment();
    std::string absent;
    // Base entries whose strings carry padding (vt100's sgr0 is "\E[m\017$<2>").
    for (const std::string term : {"vt100", "vt220", "xterm"}) {
        std::optional<std::string> path = find_terminfo_file(term, locations);
        if (!path) {
            absent += " " + term;
            continue;
        }
        SCOPED_TRACE(term);
        Result<TerminalDescription> description = read_terminfo_file(*path);
        ASSERT_TRUE(description.ok()) << description.error().message;
        size_t padded = 0;
        for (const auto& [name, value] : description->strings) {
            // Strings without parameters; tput's "clear" may add more than
            // the capability (the scrollback erase), so it is left out.
            if (value.find("$<") == std::string::npos || value.find('%') != std::string::npos ||
                name == "clear") {
                continue;
            }
            testing::ToolRun expected = testing::tput(term, {name});
            ASSERT_TRUE(expected.ok) << name;
            CapabilityVariables variables;
            Result<std::string> expanded = expand_capability(value, {}, variables);
            ASSERT_TRUE(expanded.ok()) << name;
            EXPECT_EQ(without_padding(*expanded), expected.out) << name;
            ++padded;
        }
        EXPECT_GT(padded, 0u);
        // What the report writes after a coloured word.
        std::string sink;
        ColorTerminal terminal = ColorTerminal::with_description(*description, &sink);
        Result<bool> reset = terminal.reset_colors();
        ASSERT_TRUE(reset.ok() && *reset);
        testing::ToolRun sgr0 = testing::tput(term, {"sgr0"});
        ASSERT_TRUE(sgr0.ok);
        EXPECT_EQ(sink, sgr0.out);
        EXPECT_EQ(sink.find("$<"), std::string::npos);
    }
    if (!absent.empty()) GTEST_SKIP() << "not in this machine's terminfo database:" << absent;
}

}  // namespace
}  // namespace runner
