// The capability expander against a table of strings, parameters and the
// bytes they must give. The numeric cases were checked against ncurses' tput
// where both follow terminfo(5); tput differs only where it ignores errors.
#include <gtest/gtest.h>

#include <vector>

#include "runner/terminal/expand.h"

namespace runner {
namespace {

// params holds %p1 first, then %p2 and so on, each a number or a string. The failure table leaves
// expected empty and does not read it.
struct Case {
    const char* capability;
    std::vector<CapabilityValue> params;
    std::string expected;
};

Result<std::string> expand(std::string_view capability,
                           const std::vector<CapabilityValue>& params) {
    // New variables for each call keep a value stored by %P in one row from reaching the next, so
    // the row that reads an unset b gets 0.
    CapabilityVariables variables;
    return expand_capability(capability, params, variables);
}

// The expander works on a stack: %p and constants push, operators pop their operands and push the
// result, and conversions pop what they print. The value pushed first is the left operand, so 7
// then 42 with %- gives -35. Division cuts toward zero, so -5 by 2 gives -2 with remainder -1;
// dividing by 0 gives 0, and 2147483647 + 1 wraps to -2147483648.
TEST(Expand, OperatorsAndConversions) {
    const std::string s = "abc";
    // Precision is applied before width: %5.1s cuts abc to a and then pads it to five places.
    // %08.3d makes 042 and pads with spaces, since a precision turns the 0 flag off. %i adds 1 to
    // the first two parameters only, so 7, 42, 1 print as 8, 43, 1.
    const std::vector<Case> cases = {
        {"plain \x1b[m text", {}, "plain \x1b[m text"},
        {"%%", {}, "%"},
        // parameters; missing ones count as 0
        {"%p1%d;%p2%d;%p9%d", {7, 42}, "7;42;0"},
        {"%i%p1%d;%p2%d;%p3%d", {7, 42, 1}, "8;43;1"},
        // constants
        {"%'a'%d", {}, "97"},
        {"%{0}%d%{2147483647}%d", {}, "02147483647"},
        {"%{}%d", {}, "0"},
        // arithmetic: operands in the written order, b on top
        {"%p1%p2%+%d %p1%p2%-%d %p1%p2%*%d %p2%p1%/%d %p2%p1%m%d", {7, 42}, "49 -35 294 6 0"},
        {"%p1%{2}%/%d %p1%{2}%m%d", {-5}, "-2 -1"},
        {"%p1%{0}%/%d %p1%{0}%m%d", {9}, "0 0"},
        {"%{2147483647}%{1}%+%d", {}, "-2147483648"},
        {"%p1%{1}%-%{1}%-%d", {0}, "-2"},
        // bit and logical operators
        {"%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d %p1%~%d", {7, 42}, "2 47 45 -8"},
        {"%p1%p2%=%d%p1%p1%=%d %p1%p2%<%d%p1%p2%>%d", {7, 42}, "01 10"},
        {"%p1%p2%A%d%p1%p3%A%d%p3%p1%O%d%p3%p3%O%d", {7, 42, 0}, "1010"},
        {"%p1%!%d%p2%!%d", {7, 0}, "01"},
        // variables
        {"%p1%Pa%p2%Pz%gz%d%ga%d", {7, 42}, "427"},
        {"%p1%PA%gA%gA%+%d", {21}, "42"},
        {"%gb%d", {}, "0"},
        // strings and %l
        {"%p1%s|%p1%l%d", {s}, "abc|3"},
        {"%p1%5s|%p1%:-5s|%p1%.2s|%p1%5.1s", {s}, "  abc|abc  |ab|    a"},
        // conditionals, nested and chained
        {"%?%p1%{5}%>%tbig%esmall%;", {7}, "big"},
        {"%?%p1%{5}%>%tbig%esmall%;", {3}, "small"},
        {"%?%p1%tyes%;.", {0}, "."},
        {"%?%p1%t%?%p2%tA%eB%;%eC%;", {1, 0}, "B"},
        {"%?%p1%t%?%p2%tA%eB%;%eC%;", {0, 1}, "C"},
        {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", {2}, "two"},
        {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", {9}, "other"},
        {"%?%p1%t%%%e%p1%d%;", {1}, "%"},
        // printf conversions, flags, width, precision
        {"%p1%o %p1%x %p1%X %p1%c", {65}, "101 41 41 A"},
        {"%p1%x %p1%o %p1%d", {-5}, "fffffffb 37777777773 -5"},
        {"%p1%#x %p1%#X %p1%#o %p2%#x %p2%#o", {42, 0}, "0x2a 0X2A 052 0 0"},
        {"%p1%:+d|%p1% d|%p2%:+d", {7, -7}, "+7| 7|-7"},
        {"%p1%5d|%p1%:-5d|%p1%05d|%p2%05d", {42, -42}, "   42|42   |00042|-0042"},
        {"%p1%.3d|%p1%5.3x|%p2%.0d|%p2%#.0o|%p1%08.3d", {42, 0}, "042|  02a||0|     042"},
        {"%p1%#8.3x|%p1%:-#6o|", {42}, "   0x02a|052   |"},
        {"%p1%1d%p2%1d", {7, 42}, "742"},
        // xterm-256color's setaf
        {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {9}, "\x1b[91m"},
        {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m",
         {200},
         "\x1b[38;5;200m"},
        // an escape cut short by the end of the string gives nothing
        {"x%", {}, "x"},
        {"x%p", {}, "x"},
        {"x%{12", {}, "x"},
        {"x%'a", {}, "x"},
        {"x%p1%5", {3}, "x"},
        {"x%?%p1%tA", {0}, "x"},
    };
    for (const Case& c : cases) {
        Result<std::string> out = expand(c.capability, c.params);
        // A failed expansion must stop the test here, because the next line reads the value; a
        // wrong value only marks its row and the loop goes on.
        ASSERT_TRUE(out.ok()) << c.capability << ": " << out.error().message;
        EXPECT_EQ(*out, c.expected) << c.capability;
    }
}

TEST(Expand, EveryFailureIsInvalidDataWithItsMessage) {
    const std::string s = "abc";
    // A constant of 2147483648 and a width of 65536 are each one past the largest accepted. %-5d
    // reports an empty stack because without a colon the minus is subtraction, not a flag. The %s
    // in the non-number message is literal text, whichever conversion or operator failed.
    const std::vector<std::pair<Case, const char*>> cases = {
        {{"%d", {}, ""}, "stack is empty"},
        {{"%p1%+", {1}, ""}, "stack is empty"},
        {{"%t", {}, ""}, "stack is empty"},
        {{"%p1%l", {1}, ""}, "a non-str was used with %l"},
        {{"%Q", {}, ""}, "unrecognized format option Q"},
        {{"%-5d", {1}, ""}, "stack is empty"},
        {{"%p1%P1", {1}, ""}, "bad variable name in %P"},
        {{"%g%", {}, ""}, "bad variable name in %g"},
        {{"%p0", {}, ""}, "bad param number"},
        {{"%pa", {}, ""}, "bad param number"},
        {{"%'ab'", {}, ""}, "malformed character constant"},
        {{"%{2147483648}", {}, ""}, "int constant too large"},
        {{"%{12a}", {}, ""}, "bad int constant"},
        {{"%{-1}", {}, ""}, "bad int constant"},
        {{"%p1%65536d", {1}, ""}, "format width overflow"},
        {{"%p1%5q", {1}, ""}, "invalid format specifier"},
        {{"%p1%:z", {1}, ""}, "invalid format specifier"},
        {{"%p1%.3-d", {1}, ""}, "invalid format specifier"},
        {{"%p1%.65536d", {1}, ""}, "format precision overflow"},
        {{"%p1%c", {256}, ""}, "Formatting argument out of range"},
        {{"%p1%c", {-1}, ""}, "Formatting argument out of range"},
        {{"%p1%s", {5}, ""}, "Formatting argument out of range"},
        {{"%p1%d", {s}, ""}, "non-number on stack with %s"},
        {{"%p1%p2%+", {1, s}, ""}, "non-number on stack with %s"},
        {{"%?%p1%tA%;", {s}, ""}, "non-number on stack with %s"},
        {{"%p1%5c", {65}, ""}, "bad FormatOp char"},
    };
    for (const auto& [c, message] : cases) {
        Result<std::string> out = expand(c.capability, c.params);
        ASSERT_FALSE(out.ok()) << c.capability;
        EXPECT_EQ(out.error().kind, ErrorKind::InvalidData) << c.capability;
        EXPECT_EQ(out.error().message, message) << c.capability;
    }
}

TEST(Expand, StaticVariablesOutliveOneExpansionDynamicOnesDoNot) {
    // Both expansions must share this object, since it carries the value that %P stores under a
    // capital letter.
    CapabilityVariables variables;
    std::vector<CapabilityValue> params{5};
    // %P pops what it stores, so %p1 is pushed a second time for d.
    ASSERT_TRUE(expand_capability("%p1%PS%p1%Pd", params, variables).ok());
    // No parameters are passed, so the 5 can only come from S; d starts again at 0.
    Result<std::string> later = expand_capability("%gS%d,%gd%d", {}, variables);
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(*later, "5,0");
}

TEST(Expand, WidestAcceptedFieldIsFilled) {
    // The largest width accepted gives 65534 spaces and then the digit, right-aligned. One more is
    // the width overflow error.
    Result<std::string> out = expand("%p1%65535d", {1});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->size(), 65535u);
    EXPECT_EQ(out->back(), '1');
}

}  // namespace
}  // namespace runner
