// Whole transcripts of the terse console report for small synthetic runs.
#include <gtest/gtest.h>

#include "console_fixture.h"

namespace report_test {
namespace {

using Kind = TestOutcome::Kind;
using runner::WriterSettings;

// Multithreaded mode is on throughout this suite; the tests vary just colour, shown outputs and
// visible control characters.
ReportSettings settings(bool color = false, bool show_output = false) {
    ReportSettings s;
    s.use_color = color;
    s.multithreaded = true;
    s.show_output = show_output;
    s.time_limits = runner::TimeLimits{};  // times are measured but never shown
    return s;
}

// The leading line break ends the unfinished row of dots, so no empty line appears between the
// dots and the result. 1.50s is the default run time of Session::end.
const std::string kPassLine =
    "\ntest result: ok. 100 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out;"
    " finished in 1.50s\n\n";

TEST(TerseReport, HundredPassesBreakAfterEightySevenResults) {
    Session s(runner::make_terse_writer, settings());
    s.start(100);
    // Each test claims 2 s, well past the limits for an integration test, and still no time may
    // show up in the transcript.
    for (int i = 0; i < 100; ++i) s.run(test_named("t"), outcome(Kind::Passed), "", Duration{2, 0});
    EXPECT_TRUE(s.end());
    // The 87th result fills the row, which is closed with the count so far and the total. The
    // other 13 dots form a row that gets no mark, because the summary comes before it is full.
    EXPECT_EQ(s.text, "\nrunning 100 tests\n" + std::string(87, '.') + " 87/100\n" +
                          std::string(13, '.') + kPassLine);
}

TEST(TerseReport, FailureAfterThreeDotsClosesTheLineFirst) {
    Session s(runner::make_terse_writer, settings());
    s.start(6);
    for (int i = 0; i < 3; ++i) s.run(test_named("ok"), outcome(Kind::Passed));
    // The open row holds three dots, so it is closed with " 3/6" before the name is written. The
    // mark counts the results before this failure, not the failure itself.
    s.run(test_named("broken"), outcome(Kind::FailedWithMessage, "no panic"), "out\n");
    s.run(test_named("also_broken"), outcome(Kind::Failed));  // column 0: no mark
    // The ignored test opens a new row, and the line break in front of the failures heading ends
    // it.
    s.run(ignored_test("skipped"), outcome(Kind::Ignored));
    EXPECT_FALSE(s.end());
    // Just broken has output and so gets a block, yet both failures are listed, sorted by name and
    // not by order of finishing.
    EXPECT_EQ(s.text,
              "\nrunning 6 tests\n"
              "... 3/6\n"
              "broken --- FAILED\n"
              "also_broken --- FAILED\n"
              "i"
              "\nfailures:\n"
              "\n---- broken stdout ----\nout\nnote: no panic\n"
              "\nfailures:\n    also_broken\n    broken\n"
              "\ntest result: FAILED. 3 passed; 2 failed; 1 ignored; 0 measured; 0 filtered out;"
              " finished in 1.50s\n\n");
}

TEST(TerseReport, ControlCharactersOfOutputsAreVisibleOnATerminalOnly) {
    // The literal is split so that the 8 isn't read as part of the hex escape \x9B.
    const std::string output =
        "\x1b[2J\x07\xC2\x9B"
        "8m\n";
    for (bool terminal : {false, true}) {
        ReportSettings on = settings(true, true);
        on.controls_visible = terminal;
        Session s(runner::make_terse_writer, on);
        // The terse writer accepts a finished test without a start, and the progress characters
        // this leaves behind are cleared below.
        s.finish(test_named("p"), outcome(Kind::Passed), output);
        s.finish(test_named("f"), outcome(Kind::Failed), output);
        s.text.clear();
        EXPECT_FALSE(s.end());
        // The output ends in a line feed, which stays as it is on a terminal too. Together with
        // the line break that closes each block it gives the empty line expected below.
        const std::string shown = terminal ? "\\u{1b}[2J\\u{7}\\u{9b}8m\n" : output;
        EXPECT_EQ(s.text,
                  "\nsuccesses:\n"
                  "\n---- p stdout ----\n" +
                      shown +
                      "\n"
                      "\nsuccesses:\n    p\n"
                      "\nfailures:\n"
                      "\n---- f stdout ----\n" +
                      shown +
                      "\n"
                      "\nfailures:\n    f\n"
                      "\ntest result: " +
                      red("FAILED") +
                      ". 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out;"
                      " finished in 1.50s\n\n")
            << "terminal " << terminal;
    }
}

TEST(TerseReport, ProgressMarkCountsFailuresToo) {
    // A failure counts as a result but does not move the column, so the line
    // still fills up after 87 characters.
    Session s(runner::make_terse_writer, settings());
    s.start(90);
    s.run(test_named("bad"), outcome(Kind::Failed));
    for (int i = 0; i < 87; ++i) s.run(test_named("t"), outcome(Kind::Passed));
    // The failure is result 1 and the dots are results 2 to 88. The row is full at 87 characters,
    // so the mark reads 88/90 and not 87/90.
    EXPECT_EQ(s.text, "\nrunning 90 tests\nbad --- FAILED\n" + std::string(87, '.') + " 88/90\n");
}

TEST(TerseReport, ColouredCharacters) {
    Session s(runner::make_terse_writer, settings(true));
    s.start(3);
    s.run(test_named("a"), outcome(Kind::Passed));
    s.run(ignored_test("b"), outcome(Kind::Ignored));
    s.run(test_named("c"), outcome(Kind::TimeLimitExceeded));
    EXPECT_FALSE(s.end());
    // Each character has its own colour sequence. The two characters before c leave a row open,
    // hence the mark 2/3. A test over the time limit reads just FAILED here, without the reason
    // that the pretty report adds, but it still makes the run fail.
    EXPECT_EQ(s.text, "\nrunning 3 tests\n" + green(".") + yellow("i") + " 2/3\n" + "c --- " +
                          red("FAILED") + "\n" +
                          // time-limit failures are counted but not listed
                          "\nfailures:\n\nfailures:\n"
                          "\ntest result: " +
                          red("FAILED") +
                          ". 1 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out;"
                          " finished in 1.50s\n\n");
}

TEST(TerseReport, ShowOutputWithEmptyOutputsListsSortedNames) {
    Session s(runner::make_terse_writer, settings(false, true));
    s.start(2);
    s.run(test_named("b"), outcome(Kind::Passed));
    s.run(test_named("a"), outcome(Kind::Passed));
    s.text.clear();
    EXPECT_TRUE(s.end(Duration{0, 0}));
    // b ran first but is listed after a. With no output to show, the block part is empty and the
    // heading appears twice in a row.
    EXPECT_EQ(s.text,
              "\nsuccesses:\n\nsuccesses:\n    a\n    b\n"
              "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured;"
              " 0 filtered out; finished in 0.00s\n\n");
}

TEST(TerseReport, SingleIgnoredTestWithMessageIsNamedAfterTheResult) {
    struct Case {
        uint64_t total;
        std::string_view message;
        bool named;
    };
    // The extra line needs both conditions: a run of exactly one test and a message that isn't
    // empty. The second case drops the message, the third raises the total to 2.
    const Case cases[] = {{1, "flaky", true}, {1, "", false}, {2, "flaky", false}};
    for (const auto& c : cases) {
        Session s(runner::make_terse_writer, settings());
        s.start(c.total);
        s.run(ignored_test("lonely", c.message), outcome(Kind::Ignored));
        // This keeps the number of tests that ran equal to the announced total.
        if (c.total == 2) s.run(test_named("other"), outcome(Kind::Passed));
        s.text.clear();
        EXPECT_TRUE(s.end());
        const std::string tail = "finished in 1.50s\n\n";
        const std::string note = "test: lonely, ignore_message: flaky\n\n";
        // The positions below are unsigned differences. On a shorter text they would wrap around
        // and substr would throw instead of giving a readable failure.
        ASSERT_GE(s.text.size(), tail.size() + note.size());
        if (c.named) {
            // The note must be the very last text, with the end of the result line directly in
            // front of it.
            EXPECT_EQ(s.text.substr(s.text.size() - note.size()), note);
            EXPECT_EQ(s.text.substr(s.text.size() - note.size() - tail.size(), tail.size()), tail);
        } else {
            // Ending in the run time shows that nothing was written after the result line.
            EXPECT_EQ(s.text.substr(s.text.size() - tail.size()), tail);
        }
    }
}

TEST(TerseReport, ListingPrintsNamesButNoCount) {
    const std::vector<std::string_view> lists[] = {{}, {"a", "b"}};
    // An empty listing writes nothing at all, and a filled one has neither the empty line nor the
    // totals of the pretty report.
    const std::string expected[] = {"", "a: test\nb: test\n"};
    for (int i = 0; i < 2; ++i) {
        std::string text;
        auto out = runner::ColorTerminal::plain(&text);
        auto writer = runner::make_terse_writer(out, settings());
        runner::ListingState state;
        ASSERT_TRUE(writer->listing_started());
        for (auto name : lists[i]) {
            // The count is filled in all the same, so its absence from the text is the writer's
            // choice and not a result of a zero.
            ++state.tests;
            ASSERT_TRUE(writer->test_listed(test_named(name), "test"));
        }
        ASSERT_TRUE(writer->listing_finished(state));
        EXPECT_EQ(text, expected[i]);
    }
}

TEST(TerseReport, RunningLongLineMatchesPretty) {
    Session s(runner::make_terse_writer, settings());
    // No test has finished, so there is no open row of dots and the notice starts the text without
    // a progress mark.
    ASSERT_TRUE(s.writer->test_running_long(test_named("slow")));
    EXPECT_EQ(s.text, "test slow has been running for over 60 seconds\n");
}

}  // namespace
}  // namespace report_test
