// How a test's time is written.
#include <gtest/gtest.h>

#include "runner/report/time_text.h"

namespace runner {
namespace {

TEST(TimeText, RenderExecTime) {
    struct Case {
        Duration d;
        std::string text;
    } cases[] = {
        {Duration{0, 0}, "0.000s"},
        {Duration{1, 500'000'000}, "1.500s"},
        {Duration{61, 400'000}, "61.000s"},
        {Duration{0, 12'000'000}, "0.012s"},
        {Duration{0, 499'999}, "0.000s"},
        // Exactly halfway rounds up.
        {Duration{0, 500'000}, "0.001s"},
        {Duration{1, 1'500'000}, "1.002s"},
        {Duration{2, 2'500'000}, "2.003s"},
        {Duration{0, 999'499'999}, "0.999s"},
        {Duration{0, 999'500'000}, "1.000s"},
        {Duration{9, 999'999'999}, "10.000s"},
        {Duration{199, 999'600'000}, "200.000s"},
        // Exact at any size, where a double would already have lost the millis.
        {Duration{9'007'199'254'740'993, 1'000'000}, "9007199254740993.001s"},
        {Duration{UINT64_MAX, 999'600'000}, "18446744073709551616.000s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_exec_time(c.d), c.text) << c.d.secs << "s " << c.d.nanos << "ns";
    }
}

}  // namespace
}  // namespace runner
