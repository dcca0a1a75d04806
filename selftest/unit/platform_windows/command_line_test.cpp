// Command-line quoting and the environment block, checked against the
// system's own command-line parser.
#include "runner/platform/windows/win.h"

#include <gtest/gtest.h>

#include "runner/platform/windows/command_line.h"

namespace win = runner::platform::win;

namespace {

// Splits a line with the system's own parser, so the tests compare against what Windows does and
// not against a second copy of the quoting rules. The parser treats the first word as a program
// name, with its own rules, so a line passed here should start with one.
std::vector<std::wstring> parse(const std::wstring& line) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out(argv, argv + count);
    // The array and its strings are one allocation owned by the caller, so it is freed only after
    // the strings have been copied.
    LocalFree(argv);
    return out;
}

// Backslashes are literal to the parser unless a run of them ends at a quote, so the list mixes
// runs before quotes, at the end of an argument and in the middle, with and without blanks.
const std::vector<std::wstring> kAwkward = {
    L"plain",
    L"",
    L"two words",
    L"tab\there",
    L"say \"hi\"",
    L"\"",
    L"\\",
    L"trailing\\",
    L"spaced trailing\\",
    L"spaced trailing\\\\",
    L"C:\\Program Files\\x\\",
    L"back\\\"quote",
    L"\\\\\"",
    L"a\\\\b c",
    L"new\nline",
    L"caf\u00e9 \u20ac",
};

}  // namespace

TEST(QuoteArgument, LeavesPlainTextAlone) {
    EXPECT_EQ(win::quote_argument(L"deliver"), L"deliver");
    EXPECT_EQ(win::quote_argument(L"C:\\dir\\x.exe"), L"C:\\dir\\x.exe");
    // No blank means no added quotes, so the last backslash stays single. In the next test "a b\"
    // does get quotes, and its last backslash is doubled to keep it from escaping the closing one.
    EXPECT_EQ(win::quote_argument(L"trail\\"), L"trail\\");
}

TEST(QuoteArgument, EscapesOnlyWhereTheParserNeedsIt) {
    EXPECT_EQ(win::quote_argument(L""), L"\"\"");
    EXPECT_EQ(win::quote_argument(L"a b"), L"\"a b\"");
    EXPECT_EQ(win::quote_argument(L"a\"b"), L"\"a\\\"b\"");
    EXPECT_EQ(win::quote_argument(L"a b\\"), L"\"a b\\\\\"");
    EXPECT_EQ(win::quote_argument(L"a\\b c"), L"\"a\\b c\"");
}

TEST(BuildCommandLine, EveryArgumentReadsBackWhole) {
    std::optional<std::wstring> line =
        win::build_command_line(L"C:\\dir with space\\p.exe", kAwkward);
    ASSERT_TRUE(line);
    std::vector<std::wstring> expected = {L"C:\\dir with space\\p.exe"};
    expected.insert(expected.end(), kAwkward.begin(), kAwkward.end());
    EXPECT_EQ(parse(*line), expected);
}

TEST(BuildCommandLine, RefusesWhatCannotBeCarried) {
    // The parser has no escape for a quote inside the program name, so such a name has no valid
    // spelling.
    EXPECT_FALSE(win::build_command_line(L"a\"b.exe", {}));
    // The explicit length keeps the NUL inside the string. A command line ends at its first NUL,
    // so the rest would be lost.
    EXPECT_FALSE(win::build_command_line(L"p.exe", {std::wstring(L"a\0b", 3)}));
}

TEST(EnvironmentBlock, ReplacesWithoutRegardToCaseAndSorts) {
    // The change spelled "home" replaces "HOME=old" and its spelling wins. Order ignores case, so
    // "KIV_HOME" comes before "Path", and the drive entry stays first with its leading '='.
    std::wstring block = win::build_environment_block(
        {L"=C:=C:\\work", L"Path=C:\\bin", L"zeta=1", L"HOME=old", L"alpha=2"},
        {{L"home", L"new"}, {L"USERPROFILE", L"u"}, {L"KIV_HOME", L"k"}});
    std::vector<std::wstring> entries;
    // Each entry ends in a NUL, and an empty entry marks the end of the block.
    for (size_t start = 0; start < block.size() && block[start] != L'\0';) {
        size_t end = block.find(L'\0', start);
        entries.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(entries,
              (std::vector<std::wstring>{L"=C:=C:\\work", L"alpha=2", L"home=new", L"KIV_HOME=k",
                                         L"Path=C:\\bin", L"USERPROFILE=u", L"zeta=1"}));
    ASSERT_GE(block.size(), 2u);
    EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0'));
}

TEST(EnvironmentBlock, LastValueOfARepeatedNameWins) {
    std::wstring block = win::build_environment_block({}, {{L"A", L"1"}, {L"a", L"2"}});
    // The literal needs its length, as both closing NULs are part of the expected block.
    EXPECT_EQ(block, std::wstring(L"a=2\0\0", 5));
}
