// The help text, compared whole, and the row layout rules on their own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "runner/options/help.h"
#include "runner/options/options.h"

namespace runner {
namespace {

std::string read_expected(const std::string& name) {
    std::ifstream in(std::string(GV_SOURCE_DIR) + "/selftest/unit/options/" + name,
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Help, WholeTextMatchesExpectedFile) {
    std::string expected = read_expected("help_expected.txt");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(render_help("golden_vell"), expected);
}

TEST(Help, UsageLineNamesTheProgramAsGiven) {
    EXPECT_EQ(render_help("...").substr(0, 36), "Usage: ... [OPTIONS] [FILTERS...]\n\nO");
    EXPECT_EQ(
        render_help("C:\\x y\\t.exe").rfind("Usage: C:\\x y\\t.exe [OPTIONS] [FILTERS...]\n", 0),
        0u);
}

TEST(Help, HiddenOldSpellingOfNoCapture) {
    std::string help = render_help("p");
    EXPECT_EQ(help.find("--nocapture"), std::string::npos);
    EXPECT_NE(help.find("--no-capture"), std::string::npos);
}

TEST(Help, RowGroupLayout) {
    using enum OptionArity;
    const std::string long_word(60, 'x');
    const std::string indent = "\n" + std::string(24, ' ');
    struct Case {
        std::string short_name, long_name, hint;
        OptionArity arity;
        std::string description;
        std::string expected;
    } cases[] = {
        // Name column shorter than 24: padded.
        {"", "ab", "", Flag, "one", "        --ab            one"},
        // Exactly 24 characters: broken onto its own line.
        {"", "abcdefghijklmn", "", Flag, "d", "        --abcdefghijklmn " + indent + "d"},
        // A hint is shown for valued options only.
        {"", "a", "HINT", Single, "d", "        --a HINT        d"},
        {"", "a", "HINT", Flag, "d", "        --a             d"},
        {"x", "", "V", Repeatable, "d", "    -x V                d"},
        {"x", "xx", "", Flag, "d", "    -x, --xx            d"},
        // Blank and white-space-only lines vanish; CR before LF is dropped;
        // runs of blanks shrink to one space; outer white space is trimmed.
        {"", "a", "", Flag, "  first\r\n\n            \n  second \t third  \n",
         "        --a             first" + indent + "second third"},
        // A word longer than the row width stands alone on its row.
        {"", "a", "", Flag, "aa " + long_word + " bb",
         "        --a             aa" + indent + long_word + indent + "bb"},
        // Exactly 54 characters fit on one row; 55 do not.
        {"", "a", "", Flag, std::string(50, 'y') + " abc",
         "        --a             " + std::string(50, 'y') + " abc"},
        {"", "a", "", Flag, std::string(50, 'y') + " abcd",
         "        --a             " + std::string(50, 'y') + indent + "abcd"},
        // Widths count characters, not bytes.
        {"", "a", "", Flag, std::string(50, 'y') + " \u00e9\u00e9\u00e9",
         "        --a             " + std::string(50, 'y') + " \u00e9\u00e9\u00e9"},
        // No description at all: the padded name column alone.
        {"", "a", "", Flag, "", "        --a             "},
    };
    for (const auto& c : cases) {
        OptionEntry entry{c.short_name, c.long_name, c.hint, c.arity, c.description};
        EXPECT_EQ(help_row_group(entry), c.expected) << c.description;
    }
}

}  // namespace
}  // namespace runner
