// End-to-end transcripts with standard output (or error) on a pseudo-terminal.
// Control characters that a test's output or failure text carries are written
// visibly there, so they cannot clear, retitle or recolour the screen, while
// the report's own colour sequences stay; through pipes every byte is kept.
// Also: a terminal description's padding never reaches the output.
#include <gtest/gtest.h>


#include "harness.h"

namespace {

using harness::Env;
using harness::Terminals;
using harness::Transcript;

const std::string kGolden = GV_GOLDEN_VELL;
const std::string kSynthetic = GV_SYNTHETIC;
const std::string kAborting = GV_ABORTING;

// Clear the screen, retitle the window, hide the text, a C1 CSI (U+009B) and
// DEL; as the stand-in reads escapes, then as bytes, then as shown.
const std::string kHostileEscaped =
    "\\x1b[2J \\x1b]0;title\\x07 \\x1b[8m \\xc2\\x9b"
    "31m \\x7f end";
const std::string kHostileRaw =
    "\x1b[2J \x1b]0;title\x07 \x1b[8m \xc2\x9b"
    "31m \x7f end";
const std::string kHostileVisible =
    "\\u{1b}[2J \\u{1b}]0;title\\u{7} \\u{1b}[8m \\u{9b}31m \\u{7f} end";

// The stand-in exits 0 but never writes the ready marker: golden_setup fails
// and its message quotes the stand-in's stderr.
Env hostile_tool(std::map<std::string, std::string> more = {}) {
    more["VELL_BINARY"] = GV_STANDIN;
    more["STANDIN_STDERR"] = kHostileEscaped;
    more["STANDIN_EXIT"] = "0";
    return {more, {}};
}

// The check's position is proved by the suite's own tests.
std::string mask(const std::string& text) {
    return harness::mask(text, harness::thread_ids | harness::suite_positions |
                                   harness::finish_times | harness::runner_positions);
}

Transcript masked(Transcript t) {
    t.out = mask(t.out);
    t.err = mask(t.err);
    return t;
}

const std::string kNote =
    "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n";

std::string setup_failure(const std::string& shown) {
    return "\nthread 'golden_setup' (TID) panicked at tests/golden_vell.cpp:<pos>:\n"
           "setup stderr should contain 'READY:testid', got: " +
           shown + "\n" + kNote;
}

// The rest of the result line of a run of golden_setup alone.
std::string one_of_the_suite() {
    return harness::filtered_out(1) + " filtered out; finished in T\n\n";
}

std::string failures_and_result(const std::string& blocks) {
    return "\nfailures:\n" + blocks +
           "\nfailures:\n    golden_setup\n"
           "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; " +
           one_of_the_suite();
}

// Bytes that would act on a terminal: ESC, BEL, DEL, C1 CSI.
void expect_no_raw_controls(const std::string& text) {
    for (const std::string raw : {"\x1b", "\x07", "\x7f", "\xc2\x9b"}) {
        EXPECT_EQ(text.find(raw), std::string::npos) << "raw " << testing::PrintToString(raw);
    }
}

TEST(TerminalCli, CapturedFailureTextIsVisibleOnATerminalAndRawThroughAPipe) {
    const std::vector<std::string> args = {"--color", "never", "--test-threads=1", "--exact",
                                           "golden_setup"};
    struct Case {
        const char* style;
        std::vector<std::string> extra;
        std::string head;
    };
    const Case cases[] = {
        {"pretty", {}, "\nrunning 1 test\ntest golden_setup ... FAILED\n"},
        {"terse", {"-q"}, "\nrunning 1 test\ngolden_setup --- FAILED\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> all = args;
        all.insert(all.end(), c.extra.begin(), c.extra.end());
        for (bool terminal : {true, false}) {
            const std::string shown = terminal ? kHostileVisible : kHostileRaw;
            Transcript t =
                masked(terminal ? harness::run_on_terminal(kGolden, all, hostile_tool(), {})
                                : harness::run(kGolden, all, hostile_tool()));
            EXPECT_EQ(t.out, c.head + failures_and_result("\n---- golden_setup stdout ----\n" +
                                                          setup_failure(shown) + "\n"))
                << c.style << " terminal " << terminal;
            EXPECT_EQ(t.err, "");
            EXPECT_EQ(t.status, 101);
            if (terminal) expect_no_raw_controls(t.out);
        }
    }
}

TEST(TerminalCli, TheReportKeepsItsOwnColourSequences) {
    const std::string red = harness::tput("xterm-256color", "setaf 1"),
                      reset = harness::tput("xterm-256color", "sgr0");
    ASSERT_FALSE(red.empty());
    Transcript t =
        masked(harness::run_on_terminal(kGolden, {"--test-threads=1", "--exact", "golden_setup"},
                                        hostile_tool({{"TERM", "xterm-256color"}}), {}));
    const std::string failed = red + "FAILED" + reset;
    EXPECT_EQ(t.out, "\nrunning 1 test\ntest golden_setup ... " + failed +
                         "\n"
                         "\nfailures:\n"
                         "\n---- golden_setup stdout ----\n" +
                         setup_failure(kHostileVisible) +
                         "\n"
                         "\nfailures:\n    golden_setup\n"
                         "\ntest result: " +
                         failed +
                         ". 0 passed; 1 failed; 0 ignored; 0 measured; " + one_of_the_suite());
    EXPECT_EQ(t.status, 101);
}

TEST(TerminalCli, WithoutCaptureTheFailureMessageFollowsItsOwnStream) {
    // The message goes to standard error as the test fails: visible where
    // that stream is a terminal, whatever standard output is.
    const std::string report =
        "\nrunning 1 test\ntest golden_setup ... FAILED\n" + failures_and_result("");
    const std::vector<std::string> args = {"--no-capture", "--test-threads=1", "--exact",
                                           "golden_setup"};
    struct Case {
        Terminals terminals;
        std::string err;
    };
    const Case cases[] = {
        {{true, true}, setup_failure(kHostileVisible)},
        {{false, true}, setup_failure(kHostileVisible)},
        {{true, false}, setup_failure(kHostileRaw)},
    };
    for (const Case& c : cases) {
        Transcript t = masked(harness::run_on_terminal(kGolden, args, hostile_tool(), c.terminals));
        EXPECT_EQ(t.out, report) << c.terminals.out << c.terminals.err;
        EXPECT_EQ(t.err, c.err) << c.terminals.out << c.terminals.err;
        EXPECT_EQ(t.status, 101);
    }
}

TEST(TerminalCli, OutputOfPassingTestsIsVisibleToo) {
    const std::string printed =
        "before \x1b[2J\x1b]0;title\x07 \xc2\x9b"
        "8m after\n";
    Env env{{{"SYNTH_PRINT", printed}}, {}};
    const std::vector<std::string> args = {"--show-output", "--color", "never", "--exact",
                                           "b::fails_if_asked"};
    const auto transcript = [](const std::string& shown) {
        return "\nrunning 1 test\ntest b::fails_if_asked ... ok\n"
               "\nsuccesses:\n"
               "\n---- b::fails_if_asked stdout ----\n" +
               shown +
               "\n"
               "\nsuccesses:\n    b::fails_if_asked\n"
               "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 14 filtered out; "
               "finished in T\n\n";
    };
    Transcript t = masked(harness::run_on_terminal(kSynthetic, args, env, {}));
    EXPECT_EQ(t.out, transcript("before \\u{1b}[2J\\u{1b}]0;title\\u{7} \\u{9b}8m after\n"));
    EXPECT_EQ(t.status, 0);
    Transcript piped = masked(harness::run(kSynthetic, args, env));
    EXPECT_EQ(piped.out, transcript(printed));
    EXPECT_EQ(piped.status, 0);
}

TEST(TerminalCli, AnUncatchableFailureWritesTheCapturedOutputVisibly) {
    Env env{{{"SYNTH_PRINT", "\x1b[2J\x07\n"}}, {}};
    const std::string message =
        "\nthread 'aborts' (TID) panicked at <runner position>:\n"
        "escaped a noexcept function\n" +
        kNote;
    const std::string head = "\nrunning 1 test\ntest aborts ... printed before the end\n";
    Transcript t =
        masked(harness::run_on_terminal(kAborting, {"--test-threads=1"}, env, {true, true}));
    EXPECT_EQ(t.out, head + "\\u{1b}[2J\\u{7}\n");
    EXPECT_EQ(t.err, message);
    EXPECT_EQ(t.status, -1);
    Transcript piped = masked(harness::run(kAborting, {"--test-threads=1"}, env));
    EXPECT_EQ(piped.out, head + "\x1b[2J\x07\n");
    EXPECT_EQ(piped.err, message);
}

TEST(TerminalCli, PaddingOfTheDescriptionIsNeverWritten) {
    // vt100 has no colours, and its sgr0 is "\E[m\017$<2>": after each result
    // word comes the reset, without the delay.
    const std::string reset = harness::tput("vt100", "sgr0");
    ASSERT_EQ(reset, "\x1b[m\x0f");
    Env env{{{"TERM", "vt100"}}, {}};
    Transcript t = masked(harness::run(kGolden, {"--color", "always", "--test-threads=1"}, env));
    const auto& tests = harness::golden_tests();
    std::string expected = harness::running_line(tests.size());
    for (const std::string& name : tests) expected += "test " + name + " ... ok" + reset + "\n";
    expected += "\ntest result: ok" + reset + ". " + std::to_string(tests.size()) +
                " passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in T\n\n";
    EXPECT_EQ(t.out, expected);
    EXPECT_EQ(t.out.find("$<"), std::string::npos);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
}

}  // namespace
