// When the console report is coloured.
#include <gtest/gtest.h>

#include "runner/options/options.h"

namespace runner {
namespace {

// Always and Never settle the answer whatever the terminal is, while Auto colours only when output
// goes to a terminal and capture is still on. So Auto with a terminal gives true, but adding
// no_capture turns the same row to false.
TEST(UseColor, FollowsModeCaptureAndTerminal) {
    struct Case {
        ColorMode mode;
        bool no_capture;
        bool terminal;
        bool expected;
    };
    const Case cases[] = {
        {ColorMode::Always, false, false, true}, {ColorMode::Always, true, false, true},
        {ColorMode::Never, false, true, false},  {ColorMode::Never, true, true, false},
        {ColorMode::Auto, true, true, false},    {ColorMode::Auto, false, true, true},
        {ColorMode::Auto, false, false, false},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.color = c.mode;
        options.no_capture = c.no_capture;
        EXPECT_EQ(use_color(options, c.terminal), c.expected)
            << int(c.mode) << c.no_capture << c.terminal;
    }
}

}  // namespace
}  // namespace runner
