// Each mask replaces its own shape and nothing near it: the near misses
// below stay byte for byte, so no transcript hides more than its masks say.
#include <gtest/gtest.h>

#include "masks.h"

namespace {

// One call of mask and its exact result. A near miss repeats its text as the expected result.
struct Case {
    unsigned which;
    std::string text;
    std::string masked;
};

// Rows come in pairs for each mask: text that must change, then text that fails one condition of
// the shape. For example, "<1.000>" lacks the "s", "x0.01 sec" has no space before the number, and
// time="0.5 " has a space where the closing quote must be. A new mask needs both kinds of row,
// since the first alone would not notice a mask that hides too much.
TEST(Masks, EachHidesItsShapeAndLeavesItsNearMisses) {
    using namespace harness;
    const Case cases[] = {
        {thread_ids, "thread 'a::b' (123) panicked", "thread 'a::b' (TID) panicked"},
        {thread_ids, "thread \\'x\\' (42) in a quoted string", "thread \\'x\\' (TID) in a quoted string"},
        {thread_ids, "thread 'a' () thread 'a' (1x) thread a (1) (7)",
         "thread 'a' () thread 'a' (1x) thread a (1) (7)"},
        {finish_times, "; finished in 0.01s\n", "; finished in T\n"},
        {finish_times, "finished in 0.001s finished in 1.0s finished in .25s",
         "finished in 0.001s finished in 1.0s finished in .25s"},
        {test_times, "ok <0.001s>\n<12.345s>", "ok <T>\n<T>"},
        {test_times, "<0.01s> <0.0011s> <1.000>", "<0.01s> <0.0011s> <1.000>"},
        {json_times, "\"exec_time\": 0.25 }", "\"exec_time\": T }"},
        {json_times, "\"exec_time\": \"0.25\"", "\"exec_time\": \"0.25\""},
        {junit_times, "<testcase time=\"1e-05\"/> time=\"0.5\"", "<testcase time=\"T\"/> time=\"T\""},
        {junit_times, "time=\"0.5\" exec_time=\"1\" time=\"0.5 \"", "time=\"0.5\" exec_time=\"1\" time=\"0.5 \""},
        {ctest_times, "Passed    0.01 sec\n= 12.50 sec", "Passed T sec\n= T sec"},
        {ctest_times, "x0.01 sec 0.1 sec 0.011 sec", "x0.01 sec 0.1 sec 0.011 sec"},
        {suite_positions, "at tests/golden_vell.cpp:12:34:", "at tests/golden_vell.cpp:<pos>:"},
        {suite_positions,
         "tests/golden_vell.cpp:12: tests/golden_vell.cpp:1:2 tests/golden_kiv.cpp:1:2: "
         "tests/golden/vell.cpp:1:2:",
         "tests/golden_vell.cpp:12: tests/golden_vell.cpp:1:2 tests/golden_kiv.cpp:1:2: "
         "tests/golden/vell.cpp:1:2:"},
        {runner_positions, "at runner/report/x_1.cpp:3:4: and runner\\a.cpp:1:2",
         "at <runner position>: and <runner position>"},
        {runner_positions, "runner/x.h:1:2 runner/x.cpp:1 runner.cpp:1:2",
         "runner/x.h:1:2 runner/x.cpp:1 runner.cpp:1:2"},
        {json_spans, "\"start_line\": 1, \"start_col\": 2, \"end_line\": 3, \"end_col\": 40 }",
         "<pos> }"},
        {json_spans, "\"start_line\": 1, \"start_col\": 2 }", "\"start_line\": 1, \"start_col\": 2 }"},
        {filtered_counts, "; 14 filtered out;", "; N filtered out;"},
        {filtered_counts, "none filtered out", "none filtered out"},
        {backtrace_frames, "trace:\n  0: a\n  12: b c\nend\n", "trace:\n  <frames>\nend\n"},
        {backtrace_frames, "  x: a\n  1 b\n  2: no line feed", "  x: a\n  1 b\n  2: no line feed"},
        // Only the masks named apply.
        {finish_times, "thread 'a' (1) finished in 0.01s", "thread 'a' (1) finished in T"},
    };
    // EXPECT lets the remaining rows run after a failure, and the printed input tells which row it
    // was.
    for (const Case& c : cases) EXPECT_EQ(mask(c.text, c.which), c.masked) << c.text;
}

TEST(Masks, PathsBecomeTheirPlaceholders) {
    // The three paths do not contain one another, so this test does not depend on the order of the
    // replacements.
    const harness::Paths paths{.homes = "/h", .tool = "/b/tool", .root = "/r"};
    // The run after "/h/golden_vell." is "Ab12cD", six characters, and stops at the slash, so "/x"
    // survives. The root is replaced both inside a longer path and at the very end of the text.
    EXPECT_EQ(harness::mask("/h/golden_vell.Ab12cD/x /b/tool /r/tests /r", paths),
              "{home}/x {tool} {root}/tests {root}");
    // A home's random part has six characters at least, in its own folder only.
    EXPECT_EQ(harness::mask("/h/golden_vell.Ab12c /x/golden_vell.Ab12cD", paths),
              "/h/golden_vell.Ab12c /x/golden_vell.Ab12cD");
    // Empty paths are skipped, which leaves the text as it was.
    EXPECT_EQ(harness::mask("/b/tool", harness::Paths{}), "/b/tool");
}

}  // namespace
