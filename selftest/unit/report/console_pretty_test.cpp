// Whole transcripts of the pretty console report for small synthetic runs.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "runner/report/time_text.h"

namespace report_test {
namespace {

using Kind = TestOutcome::Kind;
using runner::WriterSettings;

// The remaining writer settings keep their defaults. Tests that need time limits or visible
// control characters set them on the returned value.
ReportSettings settings(bool color, bool multithreaded, bool show_output = false) {
    ReportSettings s;
    s.use_color = color;
    s.multithreaded = multithreaded;
    s.show_output = show_output;
    return s;
}

// In serial mode the head of a line appears at test_started and the result word is appended at
// test_finished, so a reader sees which test is running.
TEST(PrettyReport, SerialRunWritesHeadBeforeTheTestAndSummarisesFailures) {
    Session s(runner::make_pretty_writer, settings(false, false));
    const auto alpha = test_named("alpha"), beta = test_named("beta");
    const auto gamma = ignored_test("gamma", "not today");
    // Filtered tests produce no events. Their number reaches the summary through the run state
    // alone.
    s.state.filtered_out = 2;
    s.start(3);
    ASSERT_TRUE(s.writer->test_started(alpha));
    EXPECT_EQ(s.text, "\nrunning 3 tests\ntest alpha ... ");  // visible while alpha runs
    // finish and not run: alpha was already started above, and a second test_started would write
    // its head again.
    s.finish(alpha, outcome(Kind::Passed), "hidden because passing\n");
    s.run(beta, outcome(Kind::Failed), "boom\n");
    s.run(gamma, outcome(Kind::Ignored));
    EXPECT_FALSE(s.end());
    // Alpha's output appears nowhere because show_output is off. A captured output is followed by
    // one extra line break, so "boom\n" leaves an empty line before the name list. The names come
    // under a second heading. The default run time of 1 s and 500,000,000 ns reads 1.50s.
    EXPECT_EQ(s.text,
              "\nrunning 3 tests\n"
              "test alpha ... ok\n"
              "test beta ... FAILED\n"
              "test gamma ... ignored, not today\n"
              "\nfailures:\n"
              "\n---- beta stdout ----\nboom\n\n"
              "\nfailures:\n    beta\n"
              "\ntest result: FAILED. 1 passed; 1 failed; 1 ignored; 0 measured; 2 filtered out;"
              " finished in 1.50s\n\n");
}

// With several tests at once a head written early could be torn from its result. The writer
// therefore stays silent at test_started and writes head and result together when the test
// finishes.
TEST(PrettyReport, MultithreadedColouredRunWritesWholeLinesAtTheEnd) {
    Session s(runner::make_pretty_writer, settings(true, true));
    const auto a = test_named("a"), b = test_named("b"), c = ignored_test("c");
    // The second argument is the shuffle seed, which the start line shows in brackets.
    s.start(3, 42);
    ASSERT_TRUE(s.writer->test_started(a));
    ASSERT_TRUE(s.writer->test_started(b));
    ASSERT_TRUE(s.writer->test_running_long(a));
    // Two tests have started but neither has a head here. The long-running notice is a complete
    // line, so it can be written at once without breaking another.
    EXPECT_EQ(s.text,
              "\nrunning 3 tests (shuffle seed: 42)\n"
              "test a has been running for over 60 seconds\n");
    // b finishes before a although it started later. The expected lines follow the order of
    // finishing, not of starting.
    s.finish(b, outcome(Kind::Passed));
    s.finish(a, outcome(Kind::Passed));
    s.run(c, outcome(Kind::Ignored));
    // 4 ms rounds down to 0.00s in the summary.
    EXPECT_TRUE(s.end(Duration{0, 4'000'000}));
    EXPECT_EQ(s.text,
              "\nrunning 3 tests (shuffle seed: 42)\n"
              "test a has been running for over 60 seconds\n"
              "test b ... " +
                  green("ok") +
                  "\n"
                  "test a ... " +
                  green("ok") +
                  "\n"
                  "test c ... " +
                  yellow("ignored") +
                  "\n"
                  "\ntest result: " +
                  green("ok") +
                  ". 2 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out;"
                  " finished in 0.00s\n\n");
}

TEST(PrettyReport, ResultWordsInColourAndWithout) {
    struct Case {
        TestDescriptor test;
        TestOutcome result;
        std::string plain, coloured;
    };
    // The failure message "why" is expected to leave the result line unchanged; it belongs to the
    // failure section. An ignore message is different: it joins the result word and lies inside
    // the same colour sequence.
    const Case cases[] = {
        {test_named("t"), outcome(Kind::Passed), "ok", green("ok")},
        {test_named("t"), outcome(Kind::Failed), "FAILED", red("FAILED")},
        {test_named("t"), outcome(Kind::FailedWithMessage, "why"), "FAILED", red("FAILED")},
        {ignored_test("t"), outcome(Kind::Ignored), "ignored", yellow("ignored")},
        {ignored_test("t", "slow"), outcome(Kind::Ignored), "ignored, slow",
         yellow("ignored, slow")},
        {test_named("t"), outcome(Kind::TimeLimitExceeded), "FAILED (time limit exceeded)",
         red("FAILED (time limit exceeded)")},
    };
    for (const auto& c : cases) {
        for (bool color : {false, true}) {
            // Multithreaded mode lets finish stand alone: the whole line is written there, so
            // neither start nor test_started is needed and the text holds nothing but this line.
            Session s(runner::make_pretty_writer, settings(color, true));
            s.finish(c.test, c.result);
            EXPECT_EQ(s.text, "test t ... " + (color ? c.coloured : c.plain) + "\n")
                << c.plain << " colour " << color;
        }
    }
}

TEST(PrettyReport, TimeFragmentIsColouredByItsClass) {
    // Integration tests warn at 500 ms and are critical from 1000 ms; unit
    // tests at 50 and 100 ms.
    struct Case {
        TestKind kind;
        Duration time;
        TestOutcome result;
        std::string coloured_line;
    };
    // The times sit next to the limits: 499 ms stays uncoloured, 999 ms is still a warning, and
    // 1000 ms is already critical. The 60 ms unit test is yellow although an integration test of
    // that length would be plain. The result and the time are coloured separately, so a pass can
    // be green with a yellow time.
    const Case cases[] = {
        {TestKind::Integration, Duration::from_millis(499), outcome(Kind::Passed),
         green("ok") + " <0.499s>"},
        {TestKind::Integration, Duration::from_millis(999), outcome(Kind::Passed),
         green("ok") + yellow(" <0.999s>")},
        {TestKind::Integration, Duration::from_millis(1000), outcome(Kind::TimeLimitExceeded),
         red("FAILED (time limit exceeded)") + red(" <1.000s>")},
        {TestKind::Integration, Duration{3, 0}, outcome(Kind::Failed),
         red("FAILED") + red(" <3.000s>")},
        {TestKind::Unit, Duration::from_millis(60), outcome(Kind::Passed),
         green("ok") + yellow(" <0.060s>")},
    };
    for (const auto& c : cases) {
        ReportSettings with_limits = settings(true, false);
        // The default limits carry the thresholds named above.
        with_limits.time_limits = runner::TimeLimits{};
        Session coloured(runner::make_pretty_writer, with_limits);
        // Serial mode writes the head at test_started, so the test goes through run here and not
        // through finish alone.
        coloured.run(test_named("t", c.kind), c.result, "", c.time);
        EXPECT_EQ(coloured.text, "test t ... " + c.coloured_line + "\n");

        // The same limits apply again; without colour the time must still be shown, but no escape
        // byte may appear anywhere in the text.
        with_limits.use_color = false;
        Session plain(runner::make_pretty_writer, with_limits);
        plain.run(test_named("t", c.kind), c.result, "", c.time);
        EXPECT_EQ(plain.text.find('\x1b'), std::string::npos) << plain.text;
        // The line break in the searched text makes sure the time is the last thing on the line.
        EXPECT_NE(plain.text.find(" <" + runner::render_exec_time(c.time) + ">\n"),
                  std::string::npos)
            << plain.text;
    }
}

TEST(PrettyReport, SectionsShowBlocksForOutputsAndSortNames) {
    Session s(runner::make_pretty_writer, settings(false, true, true));
    s.start(6);
    // The tests finish in an order that is not sorted within any of the three groups, so the
    // sorted name lists below can't come about by chance.
    s.finish(test_named("zeta"), outcome(Kind::Passed), "z says hi\n");
    s.finish(test_named("Eta"), outcome(Kind::Passed));
    s.finish(test_named("omega"), outcome(Kind::Failed));
    s.finish(test_named("delta"), outcome(Kind::FailedWithMessage, "did not panic"), "d\n");
    s.finish(test_named("mu"), outcome(Kind::TimeLimitExceeded), "bad \xff byte");
    s.finish(test_named("kappa"), outcome(Kind::TimeLimitExceeded));
    // Dropping the start line and the result lines leaves just what run_finished writes.
    s.text.clear();
    EXPECT_FALSE(s.end(Duration{12, 346'000'000}));
    // Eta, omega and kappa printed nothing, so they are named but get no block. Delta's message
    // follows its output as a note, with no empty line after it. Mu's invalid byte 0xff becomes
    // U+FFFD, the bytes ef bf bd. Tests over the time limit have a section of their own but count
    // as failed: delta, omega, mu and kappa make 4. The run time of 12.346 s rounds to 12.35s.
    EXPECT_EQ(s.text,
              "\nsuccesses:\n"
              "\n---- zeta stdout ----\nz says hi\n\n"
              "\nsuccesses:\n    Eta\n    zeta\n"
              "\nfailures:\n"
              "\n---- delta stdout ----\nd\nnote: did not panic\n"
              "\nfailures:\n    delta\n    omega\n"
              "\nfailures (time limit exceeded):\n"
              "\n---- mu stdout ----\nbad \xef\xbf\xbd byte\n"
              "\nfailures (time limit exceeded):\n    kappa\n    mu\n"
              "\ntest result: FAILED. 2 passed; 4 failed; 0 ignored; 0 measured; 0 filtered out;"
              " finished in 12.35s\n\n");
}

TEST(PrettyReport, ControlCharactersOfOutputsAreVisibleOnATerminalOnly) {
    // Clear the screen, retitle the window, a C1 CSI, line structure, a bad byte.
    const std::string output =
        "\x1b[2J\x1b]0;t\x07\xC2\x9B"
        "8m\tx\r\n\xff";
    for (bool terminal : {false, true}) {
        ReportSettings on = settings(true, true, true);
        // Visible control characters are a setting of their own, independent of colour, which is
        // on in both rounds.
        on.controls_visible = terminal;
        Session s(runner::make_pretty_writer, on);
        s.finish(test_named("p"), outcome(Kind::Passed), output);
        // The output doesn't end in a line break, so the note is expected directly behind its last
        // character.
        s.finish(test_named("f"), outcome(Kind::FailedWithMessage, "m"), output);
        s.finish(test_named("t"), outcome(Kind::TimeLimitExceeded), output);
        s.text.clear();
        EXPECT_FALSE(s.end());
        const std::string shown = terminal
                                      ? "\\u{1b}[2J\\u{1b}]0;t\\u{7}\\u{9b}8m\tx\r\n\xEF\xBF\xBD"
                                      : "\x1b[2J\x1b]0;t\x07\xC2\x9B"
                                        "8m\tx\r\n\xEF\xBF\xBD";
        // The report's own colour sequences stay as they are.
        EXPECT_EQ(s.text,
                  "\nsuccesses:\n"
                  "\n---- p stdout ----\n" +
                      shown +
                      "\n"
                      "\nsuccesses:\n    p\n"
                      "\nfailures:\n"
                      "\n---- f stdout ----\n" +
                      shown +
                      "note: m\n"
                      "\nfailures:\n    f\n"
                      "\nfailures (time limit exceeded):\n"
                      "\n---- t stdout ----\n" +
                      shown +
                      "\n"
                      "\nfailures (time limit exceeded):\n    t\n"
                      "\ntest result: " +
                      red("FAILED") +
                      ". 1 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out;"
                      " finished in 1.50s\n\n")
            << "terminal " << terminal;
    }
}

TEST(PrettyReport, SummaryWithoutBlocks) {
    // A plain failure without output is listed but gets no block; passing
    // tests that printed nothing give the successes heading twice.
    Session s(runner::make_pretty_writer, settings(false, true, true));
    s.finish(test_named("b"), outcome(Kind::Passed));
    s.finish(test_named("a"), outcome(Kind::Passed));
    s.finish(test_named("c"), outcome(Kind::Failed));
    s.text.clear();
    // One plain failure is enough to make the run unsuccessful, even though it has no output to
    // show.
    EXPECT_FALSE(s.end(Duration{0, 0}));
    EXPECT_EQ(s.text,
              "\nsuccesses:\n\nsuccesses:\n    a\n    b\n"
              "\nfailures:\n\nfailures:\n    c\n"
              "\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out;"
              " finished in 0.00s\n\n");
}

TEST(PrettyReport, RunStartLineCountsAndNoun) {
    // 1 alone takes the singular; 0 is written with the plural. Without a seed there is no shuffle
    // note.
    const std::pair<uint64_t, std::string> cases[] = {
        {0, "\nrunning 0 tests\n"}, {1, "\nrunning 1 test\n"}, {9, "\nrunning 9 tests\n"}};
    for (const auto& [count, line] : cases) {
        Session s(runner::make_pretty_writer, settings(false, false));
        s.start(count);
        EXPECT_EQ(s.text, line);
    }
}

TEST(PrettyReport, EmptyRunSucceeds) {
    Session s(runner::make_pretty_writer, settings(true, false));
    s.start(0);
    // 7 ms rounds up to 0.01s, where the 4 ms of the multithreaded test round down to 0.00s. With
    // no tests there is no failure, and that makes a success.
    EXPECT_TRUE(s.end(Duration{0, 7'000'000}));
    EXPECT_EQ(s.text, "\nrunning 0 tests\n\ntest result: " + green("ok") +
                          ". 0 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out;"
                          " finished in 0.01s\n\n");
}

TEST(PrettyReport, Listing) {
    struct Case {
        std::vector<std::string_view> names;
        std::string transcript;
    };
    // An empty listing starts directly with the totals. Once a name has been listed, an empty line
    // comes before them. The noun follows the count here too: "1 test" but "0 tests".
    const Case cases[] = {
        {{}, "0 tests, 0 benchmarks\n"},
        {{"one"}, "one: test\n\n1 test, 0 benchmarks\n"},
        {{"a", "b"}, "a: test\nb: test\n\n2 tests, 0 benchmarks\n"},
    };
    for (const auto& c : cases) {
        std::string text;
        auto out = runner::ColorTerminal::plain(&text);
        auto writer = runner::make_pretty_writer(out, settings(false, false));
        runner::ListingState state;
        ASSERT_TRUE(writer->listing_started());
        for (auto name : c.names) {
            // The caller keeps the count, as the run state does in a real run, and hands it over
            // in listing_finished.
            ++state.tests;
            ASSERT_TRUE(writer->test_listed(test_named(name), "test"));
        }
        ASSERT_TRUE(writer->listing_finished(state));
        EXPECT_EQ(text, c.transcript);
    }
}

}  // namespace
}  // namespace report_test
