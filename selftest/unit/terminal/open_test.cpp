// Choosing the output object from TERM, the terminfo search and MSYSCON,
// with descriptions compiled by tic into a scratch directory.
#include <gtest/gtest.h>

#include "runner/platform/console_colors.h"
#include "runner/platform/files.h"
#include "runner/terminal/open.h"
#include "selftest/unit/terminal/terminfo_tools.h"

namespace runner {
namespace {

class OpenTerminal : public testing::CompiledTerminfo {
protected:
    void SetUp() override {
        GV_REQUIRE_NCURSES_TOOLS();
        ASSERT_NO_FATAL_FAILURE(
            compile_text("gv-both|both colours,\n"
                         "\tcolors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E[m,\n"
                         "gv-fgonly|foreground only,\n"
                         "\tcolors#8, setaf=\\E[3%p1%dm, sgr0=\\E[m,\n"));
        // The file sits where the search looks for "gv-bad", under its first letter, so it is
        // found and then fails to parse. "gv-none" covers the other case, where no file exists.
        std::string bad = platform::join_path(platform::join_path(db_, "g"), "gv-bad");
        ASSERT_TRUE(platform::write_file(bad, "not terminfo").ok());
    }

    // What green and a reset write on the terminal opened for TERM/MSYSCON.
    struct Seen {
        uint32_t colors;
        bool green_changed;
        bool reset_changed;
        std::string bytes;
        // The defaulted comparison covers all four members, so one EXPECT_EQ checks the count,
        // both results and the bytes.
        bool operator==(const Seen&) const = default;
    };
    Seen open(std::optional<std::string> term, std::optional<std::string> msyscon) {
        // Only the scratch database is named, with no directory list and no home. An unset TERM is
        // nullopt, which is distinct from an empty one.
        TerminalEnvironment environment{term, msyscon, {db_, std::nullopt, std::nullopt}};
        std::string sink;
        std::unique_ptr<ColorTerminal> terminal = open_terminal_in(environment, &sink);
        EXPECT_TRUE(terminal);
        // ASSERT macros cannot be used in a function that returns a value, so a null terminal is
        // reported above and an all-zero Seen is returned.
        if (!terminal) return {};
        Seen seen{terminal->num_colors(), false, false, ""};
        // Green, text and reset run in this order, so the bytes read as colour, "ok", reset.
        Result<bool> green = terminal->set_foreground(2);
        EXPECT_TRUE(terminal->write("ok").ok());
        Result<bool> reset = terminal->reset_colors();
        EXPECT_TRUE(green.ok() && reset.ok());
        seen.green_changed = green.ok() && *green;
        seen.reset_changed = reset.ok() && *reset;
        seen.bytes = sink;
        return seen;
    }
};

TEST_F(OpenTerminal, DescriptionFileThenMinttyThenConsole) {
    // The two differ only in the reset, "\x1b[m" against "\x1b[0m", which shows whether the
    // compiled file or the built-in description was used.
    const Seen described{8, true, true, "\x1b[32mok\x1b[m"};
    const Seen mintty{8, true, true, "\x1b[32mok\x1b[0m"};
    // Without a description: the console form where there is a console,
    // plain text on systems without one.
    const bool console = platform::has_console_colors();
    const Seen fallback{console ? 16u : 0u, console, console, "ok"};
    const std::optional<std::string> unset;

    EXPECT_EQ(open("gv-both", unset), described);
    EXPECT_EQ(open("gv-both", "mintty.exe"), described);
    // Without setab the count is 0 and green is refused, yet sgr0 is still sent on reset.
    EXPECT_EQ(open("gv-fgonly", unset), (Seen{0, false, true, "ok\x1b[m"}));
    EXPECT_EQ(open("gv-none", "mintty.exe"), mintty);
    EXPECT_EQ(open("gv-bad", "mintty.exe"), mintty);
    EXPECT_EQ(open("", "mintty.exe"), mintty);
    EXPECT_EQ(open("gv-none", unset), fallback);
    EXPECT_EQ(open("gv-bad", unset), fallback);
    // MSYSCON has to be "mintty.exe"; the bare name does not select the built-in description.
    EXPECT_EQ(open("gv-none", "mintty"), fallback);
    EXPECT_EQ(open(unset, "mintty.exe"), fallback);  // no TERM: straight to the console
}

TEST(MinttyDescription, IsTheBuiltInCygwinEntry) {
    TerminalDescription d = mintty_description();
    EXPECT_EQ(d.names, std::vector<std::string>{"cygwin"});
    EXPECT_TRUE(d.booleans.empty());
    // Exactly these entries are expected: an added or dropped capability fails the test even if
    // colours still work.
    EXPECT_EQ(d.numbers, (std::map<std::string, int32_t>{{"colors", 8}}));
    EXPECT_EQ(d.strings, (std::map<std::string, std::string>{{"sgr0", "\x1b[0m"},
                                                             {"bold", "\x1b[1m"},
                                                             {"setaf", "\x1b[3%p1%dm"},
                                                             {"setab", "\x1b[4%p1%dm"}}));
}

}  // namespace
}  // namespace runner
