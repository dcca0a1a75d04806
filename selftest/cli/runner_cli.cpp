// End-to-end transcripts of the runner: the synthetic table and the golden
// suite, compared whole (thread ids and times masked).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "harness.h"

namespace {

using harness::Env;
using harness::Transcript;

// Runs the synthetic table's and the golden suite's executables as child processes and compares
// what they write and how they exit with fixed transcripts. Most tests go through `run_masked`,
// which masks both streams and leaves the exit status alone; those that need a shell for a
// redirection or a pipe call the harness directly. Serial output is compared whole, while parallel
// output is split by `lines` and sorted, since only its order may differ. The tests share
// constants but no mutable state, and the files they write in the build directory have separate
// names.
const std::string kSynthetic = GV_SYNTHETIC;
const std::string kGolden = GV_GOLDEN_VELL;
// Goes together with `-Z unstable-options` on the command line; the tests that pass that option
// set this variable too.
const Env kUnstable{{{"TEST_UNSTABLE_OVERRIDE", "1"}}, {}};

// Thread ids and durations vary from run to run.
std::string mask(const std::string& text) {
    // Positions in the runner's own source are masked, but those in synthetic_tests.cpp are not:
    // an edit that moves lines in that fixture means updating the transcripts here.
    return harness::mask(text, harness::thread_ids | harness::finish_times | harness::test_times |
                                   harness::runner_positions);
}

// `env` replaces nothing by default; the exit status passes through untouched, so tests can check
// it beside the masked text.
Transcript run_masked(const std::string& exe, std::vector<std::string> args, Env env = {}) {
    Transcript t = harness::run(exe, args, env);
    t.out = mask(t.out);
    t.err = mask(t.err);
    return t;
}

// Line ends are dropped and blank lines kept, but no empty entry is made after a final newline. A
// run's output ends with the result line and a blank line, so the result is the entry before the
// last, which several tests rely on.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The text starts right after the opening parenthesis, so its first character is the newline the
// runner prints before "running". The 15 tests split into 7 passed, 6 failed and 2 ignored. The
// backtrace note is absent because it follows the first failure in the process, here the expected
// one inside `a::expect_any`, which passes and so has its output left out.
const char* kSerialPretty = R"(
running 15 tests
test a::expect_any ... ok
test a::expect_text_found ... ok
test a::expect_text_missing ... FAILED
test a::expect_text_non_text ... FAILED
test a::expect_but_returns ... FAILED
test b::fails_if_asked ... ok
test b::fails_with_output ... FAILED
test b::ignored_plain ... ignored
test b::ignored_with_message ... ignored, needs a network
test c::passes ... ok
test c::passes_with_output ... ok
test c::prints_from_spawned_thread ... ok
test c::returns_status_3 ... FAILED
test c::sleeps ... ok
test c::throws_std_exception ... FAILED

failures:

---- a::expect_text_missing stdout ----

thread 'a::expect_text_missing' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:40:52:
network "down"

note: panic did not contain expected string
      panic message: "network \"down\"\n"
 expected substring: "disk"
---- a::expect_text_non_text stdout ----

thread 'a::expect_text_non_text' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:10:5:
(failure value without a message)
note: expected panic with string value,
 found non-string value: `non-text failure value`
     expected substring: "disk"
---- a::expect_but_returns stdout ----
note: test did not panic as expected at selftest/fixtures/synthetic_tests.cpp:10:5
---- b::fails_with_output stdout ----
about to fail
on stderr too

thread 'b::fails_with_output' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:30:26:
boom

---- c::returns_status_3 stdout ----

thread 'c::returns_status_3' (TID) panicked at <runner position>:
the test returned a termination value with a non-zero status code (3) which indicates a failure

---- c::throws_std_exception stdout ----

thread 'c::throws_std_exception' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:10:5:
runtime trouble


failures:
    a::expect_but_returns
    a::expect_text_missing
    a::expect_text_non_text
    b::fails_with_output
    c::returns_status_3
    c::throws_std_exception

test result: FAILED. 7 passed; 6 failed; 2 ignored; 0 measured; 0 filtered out; finished in T

)";

// 101 is the exit status of a run with failures; the ignored tests do not affect it.
TEST(RunnerCli, SerialPrettyReachesEveryOutcome) {
    Transcript t = run_masked(kSynthetic, {"--test-threads", "1"});
    EXPECT_EQ(t.out, kSerialPretty);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 101);
}

TEST(RunnerCli, ParallelPrettyHasTheSameLinesInAnotherOrder) {
    Transcript serial = run_masked(kSynthetic, {"--test-threads", "1"});
    Transcript parallel = run_masked(kSynthetic, {"--test-threads", "4"});
    EXPECT_EQ(parallel.status, 101);
    // Result lines and output blocks come in finishing order; the same lines
    // are there, and the sorted name lists and the result line are identical.
    // The backtrace note follows whichever failure happened first.
    auto without_note = [](std::vector<std::string> l) {
        // rfind with position 0 tests for a prefix. The note must go before comparing, because its
        // place, and whether it is shown at all, depends on which test fails first.
        std::erase_if(l, [](const std::string& s) { return s.rfind("note: run with", 0) == 0; });
        return l;
    };
    auto a = without_note(lines(serial.out)), b = without_note(lines(parallel.out));
    // Stops here on a mismatch, before the two tails are compared line by line.
    ASSERT_EQ(a.size(), b.size());
    // The last ten lines are the "failures:" heading, six names, a blank line, the result line and
    // a blank line. They must agree in order, so this check has to come before the sorting below.
    EXPECT_EQ(std::vector<std::string>(a.end() - 10, a.end()),
              std::vector<std::string>(b.end() - 10, b.end()));
    // Sorting gives up the order but keeps duplicates, so a line that is missing or printed twice
    // still shows.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

TEST(RunnerCli, TerseAndShowOutput) {
    Transcript t = run_masked(kSynthetic, {"-q", "--test-threads=1", "--show-output", "c::"});
    // A pass prints a dot; a failure first closes the row with the number of tests finished before
    // it, then takes a line of its own. Three passes give `... 3/6`; the failure is the fourth
    // test and `c::sleeps` the fifth, hence `. 5/6`. Passing tests that wrote nothing appear in
    // the list of successes but have no output block.
    EXPECT_EQ(t.out, R"(
running 6 tests
... 3/6
c::returns_status_3 --- FAILED
. 5/6
c::throws_std_exception --- FAILED

successes:

---- c::passes_with_output stdout ----
hello from a passing test

---- c::prints_from_spawned_thread stdout ----
from a spawned thread


successes:
    c::passes
    c::passes_with_output
    c::prints_from_spawned_thread
    c::sleeps

failures:

---- c::returns_status_3 stdout ----

thread 'c::returns_status_3' (TID) panicked at <runner position>:
the test returned a termination value with a non-zero status code (3) which indicates a failure
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace

---- c::throws_std_exception stdout ----

thread 'c::throws_std_exception' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:10:5:
runtime trouble


failures:
    c::returns_status_3
    c::throws_std_exception

test result: FAILED. 4 passed; 2 failed; 0 ignored; 0 measured; 9 filtered out; finished in T

)");
    EXPECT_EQ(t.status, 101);
}

TEST(RunnerCli, WithoutCaptureOutputGoesStraightToTheStreams) {
    Transcript t = run_masked(kSynthetic, {"--test-threads=1", "--no-capture", "--exact",
                                           "b::fails_with_output", "c::passes_with_output"});
    // The test's name is written before the test runs, so its first output line lands right behind
    // the dots and the verdict follows on the next line. The first "failures:" block is empty
    // because nothing was captured to show in it.
    EXPECT_EQ(t.out, R"(
running 2 tests
test b::fails_with_output ... about to fail
FAILED
test c::passes_with_output ... hello from a passing test
ok

failures:

failures:
    b::fails_with_output

test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 13 filtered out; finished in T

)");
    // The failure message goes to stderr along with the test's own stderr text, so neither may
    // turn up in the stdout transcript above.
    EXPECT_EQ(t.err, R"(on stderr too

thread 'b::fails_with_output' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:30:26:
boom
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace
)");
    // TEST_NOCAPTURE does the same, unless it is "0".
    Env env{{{"TEST_NOCAPTURE", ""}}, {}};
    // "on stderr too" and its newline are 14 characters. Finding them at the start of stderr shows
    // that the variable works even with an empty value.
    EXPECT_EQ(run_masked(kSynthetic, {"--test-threads=1", "--exact", "b::fails_with_output"}, env)
                  .err.substr(0, 14),
              "on stderr too\n");
    // With "0" the output is captured again and shown in the failure block on stdout, which leaves
    // stderr empty.
    env.set["TEST_NOCAPTURE"] = "0";
    EXPECT_EQ(
        run_masked(kSynthetic, {"--test-threads=1", "--exact", "b::fails_with_output"}, env).err,
        "");
}

TEST(RunnerCli, FailFastStopsAfterTheFirstFailure) {
    Transcript t =
        run_masked(kSynthetic, {"-Z", "unstable-options", "--fail-fast", "--test-threads=1", "b::"},
                   kUnstable);
    // Four tests are selected but the run ends after the second. The two ignored ones are never
    // reached, so they are not counted as ignored: the totals are 1 passed, 1 failed and 11
    // filtered out of 15.
    EXPECT_EQ(t.out, R"(
running 4 tests
test b::fails_if_asked ... ok
test b::fails_with_output ... FAILED

failures:

---- b::fails_with_output stdout ----
about to fail
on stderr too

thread 'b::fails_with_output' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:30:26:
boom
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    b::fails_with_output

test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 11 filtered out; finished in T

)");
    EXPECT_EQ(t.status, 101);
}

TEST(RunnerCli, BenchOnlyModeIgnoresEveryTestAndTestFlagRunsThem) {
    // `--exact` matters here: as a substring, `c::passes` would also select
    // `c::passes_with_output` and change the counts.
    Transcript t = run_masked(kSynthetic, {"--bench", "c::passes", "--exact"});
    EXPECT_EQ(
        t.out,
        "\nrunning 1 test\ntest c::passes ... ignored\n\ntest result: ok. 0 passed; 0 failed; "
        "1 ignored; 0 measured; 14 filtered out; finished in T\n\n");
    EXPECT_EQ(t.status, 0);
    t = run_masked(kSynthetic, {"--bench", "--test", "c::passes", "--exact"});
    // Entry 0 is the leading blank line and entry 1 the "running" line, so the first result is
    // entry 2. `at` throws when the output is shorter, which fails the test instead of reading
    // past the end.
    EXPECT_EQ(lines(t.out).at(2), "test c::passes ... ok");
}

TEST(RunnerCli, SelectionFiltersSkipsAndIgnoredModes) {
    // `counts` is searched for inside the result line, so a row needs neither the verdict nor the
    // time.
    struct Row {
        std::vector<std::string> args;
        std::string counts;
    };
    // Worked for the second row: `c::` selects six tests, the skips drop `c::sleeps` and
    // `c::returns_status_3`, and of the four left only `c::throws_std_exception` fails, so 15 - 4
    // = 11 are filtered out. The last row selects nothing because the `a::` tests all expect a
    // failure and are excluded.
    const Row rows[] = {
        {{"zzz"}, "0 passed; 0 failed; 0 ignored; 0 measured; 15 filtered out"},
        {{"c::", "--skip", "sleeps", "--skip", "status"},
         "3 passed; 1 failed; 0 ignored; 0 measured; 11 filtered out"},
        {{"--ignored"}, "2 passed; 0 failed; 0 ignored; 0 measured; 13 filtered out"},
        {{"--include-ignored", "b::ignored"},
         "2 passed; 0 failed; 0 ignored; 0 measured; 13 filtered out"},
        {{"--exact", "c::pass"}, "0 passed; 0 failed; 0 ignored; 0 measured; 15 filtered out"},
        {{"-Z", "unstable-options", "--exclude-should-panic", "a::"},
         "0 passed; 0 failed; 0 ignored; 0 measured; 15 filtered out"},
    };
    for (const auto& r : rows) {
        auto args = r.args;
        // Only the totals are compared, so the order in which two threads finish does not matter.
        args.push_back("--test-threads=2");
        Transcript t = run_masked(kSynthetic, args, kUnstable);
        auto l = lines(t.out);
        // Guards the index below, which would wrap around on output of fewer than two lines.
        ASSERT_GE(l.size(), 2u);
        const std::string& result = l[l.size() - 2];
        EXPECT_NE(result.find(r.counts), std::string::npos) << r.args[0] << ": " << result;
    }
    // No test selected: "running 0 tests" and success.
    Transcript none = run_masked(kSynthetic, {"zzz"});
    // An empty selection counts as success and still prints both the heading and the result line.
    EXPECT_EQ(none.out,
              "\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; "
              "15 filtered out; finished in T\n\n");
    EXPECT_EQ(none.status, 0);
}

TEST(RunnerCli, ListingAndItsLogFile) {
    auto log = std::filesystem::path(GV_BUILD_DIR) / "listing.log";
    // Removed first, so the comparison below can't be met by a file left from an earlier run.
    std::filesystem::remove(log);
    Transcript t = run_masked(kSynthetic, {"--list", "--logfile", log.string(), "b::"});
    EXPECT_EQ(t.out,
              "b::fails_if_asked: test\nb::fails_with_output: test\nb::ignored_plain: test\n"
              "b::ignored_with_message: test\n\n4 tests, 0 benchmarks\n");
    // The warning has no newline after it, as the exact comparison shows; an error message that
    // follows it continues on the same line.
    EXPECT_EQ(t.err, "warning: `--logfile` is deprecated");
    // The log puts the kind before the name, the reverse of the listing on stdout, and has no
    // totals.
    EXPECT_EQ(harness::slurp(log.string()),
              "test b::fails_if_asked\ntest b::fails_with_output\ntest b::ignored_plain\n"
              "test b::ignored_with_message\n");
    // Quiet mode leaves out the totals, so an empty listing prints nothing at all. Without it the
    // totals appear, but with no blank line before them, unlike a listing that has entries.
    EXPECT_EQ(run_masked(kSynthetic, {"--list", "-q", "zzz"}).out, "");
    EXPECT_EQ(run_masked(kSynthetic, {"--list", "zzz"}).out, "0 tests, 0 benchmarks\n");
}

TEST(RunnerCli, RunLogFileHasOneLinePerResult) {
    // This file is not removed beforehand, so the exact comparison also requires a run to replace
    // what an earlier one left in it.
    auto log = std::filesystem::path(GV_BUILD_DIR) / "run.log";
    Transcript t = run_masked(kSynthetic, {"--test-threads=1", "--logfile", log.string(),
                                           "a::expect_but", "b::ignored", "c::passes"});
    EXPECT_EQ(t.status, 101);
    // Three substring filters select five tests: one, two and two. Each line gives the outcome and
    // any message before the name, with no heading or totals.
    EXPECT_EQ(
        harness::slurp(log.string()),
        "failed: test did not panic as expected at selftest/fixtures/synthetic_tests.cpp:10:5 "
        "a::expect_but_returns\n"
        "ignored b::ignored_plain\n"
        "ignored: needs a network b::ignored_with_message\n"
        "ok c::passes\nok c::passes_with_output\n");
}

TEST(RunnerCli, WriteErrorsEndTheRunWithTheIoMessage) {
    // The empty stdout shows that the log file is opened before the heading is written: a bad path
    // ends the run with nothing printed there.
    Transcript t = run_masked(kSynthetic, {"--logfile", "/nonexistent/dir/log.txt", "c::passes"});
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(
        t.err,
        "warning: `--logfile` is deprecated"
        "error: io error when listing tests: os error 2 [not found]: No such file or directory\n");
    EXPECT_EQ(t.status, 101);
    for (const char* mode : {"--list", "--test-threads=1"}) {
        // Writes to /dev/full fail with "no space left". Bash takes the first argument after the
        // command as `$0`, here the program, and the rest as `$@`; `exec` replaces the shell, so
        // the exit status is the program's own.
        Transcript full =
            harness::run("/bin/bash", {"-c", "exec \"$0\" \"$@\" >/dev/full", kSynthetic, mode});
        // The message says "when listing tests" for a run as well as for a listing, so one
        // expectation serves both modes.
        EXPECT_EQ(
            full.err,
            "error: io error when listing tests: os error 28 [storage full]: No space left on device\n")
            << mode;
        EXPECT_EQ(full.status, 101);
    }
    // A listing line goes out before its log line: a log that cannot take
    // the first one stops the listing after the first listing line.
    Transcript listed = run_masked(kSynthetic, {"--list", "--logfile", "/dev/full", "b::"});
    EXPECT_EQ(listed.out, "b::fails_if_asked: test\n");
    EXPECT_EQ(
        listed.err,
        "warning: `--logfile` is deprecated"
        "error: io error when listing tests: os error 28 [storage full]: No space left on device\n");
    EXPECT_EQ(listed.status, 101);
}

TEST(RunnerCli, TimeLimitsTurnSlowPassesIntoFailures) {
    // A critical limit of zero makes every run test too slow; no timing race.
    Env env{{{"TEST_UNSTABLE_OVERRIDE", "1"}, {"TEST_TIME_UNIT", "0,0"}}, {}};
    // One test that passes, one that fails by itself and one that is ignored: the limit may change
    // only the first of them.
    Transcript t = run_masked(kSynthetic,
                              {"-Z", "unstable-options", "--ensure-time", "--test-threads=1",
                               "--exact", "c::passes", "b::fails_with_output", "b::ignored_plain"},
                              env);
    // A test that fails by itself keeps its plain verdict even though it is over the limit too,
    // and an ignored one has no time. Tests failed by the limit get their own pair of blocks,
    // output and then names; the output block is empty because `c::passes` writes nothing.
    EXPECT_EQ(t.out, R"(
running 3 tests
test b::fails_with_output ... FAILED <T>
test b::ignored_plain ... ignored
test c::passes ... FAILED (time limit exceeded) <T>

failures:

---- b::fails_with_output stdout ----
about to fail
on stderr too

thread 'b::fails_with_output' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:30:26:
boom
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    b::fails_with_output

failures (time limit exceeded):

failures (time limit exceeded):
    c::passes

test result: FAILED. 0 passed; 2 failed; 1 ignored; 0 measured; 12 filtered out; finished in T

)");
    // With --report-time only, the same test passes and shows its time.
    t = run_masked(kSynthetic, {"-Z", "unstable-options", "--report-time", "--exact", "c::passes"},
                   env);
    // The zero limits are still in the environment, which shows that without `--ensure-time` they
    // fail nothing.
    EXPECT_EQ(lines(t.out).at(2), "test c::passes ... ok <T>");
}

TEST(RunnerCli, ShuffleSeedGivesARepeatableOrder) {
    // One thread, so the order of the result lines is the order in which the tests were run.
    auto order = [](const std::string& seed) {
        Transcript t = run_masked(
            kSynthetic,
            {"-Z", "unstable-options", "--shuffle-seed", seed, "--test-threads=1", "c::"},
            kUnstable);
        return t.out;
    };
    std::string a = order("42");
    EXPECT_EQ(lines(a).at(1), "running 6 tests (shuffle seed: 42)");
    // A second process with the same seed must print the same text, heading and order included;
    // only the masked parts may differ.
    EXPECT_EQ(a, order("42"));
    std::vector<std::string> names;
    for (const auto& l : lines(a)) {
        // "test " is 5 characters, so the name starts there. In "test c::passes ... ok" the dots
        // are found at 14, and 14 - 5 = 9 is the length of `c::passes`.
        if (l.rfind("test c::", 0) == 0) names.push_back(l.substr(5, l.find(" ...") - 5));
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NE(names, sorted);  // a shuffle of six names is not the table order for this seed
    EXPECT_EQ(sorted.size(), 6u);
}

// Known seeds give known orders. Each order was taken once from a run and
// checked against the shuffle's definition, worked out apart from this
// code (SipHash-1-3 with a zero key over the count and the names, then a
// swap per position with the next state modulo what is left).
TEST(RunnerCli, KnownSeedsGiveTheirKnownOrders) {
    // The seven tests that pass in the serial transcript, so each result line can be expected as
    // `ok` and the exit status as 0.
    const std::vector<std::string> seven = {
        "a::expect_any",      "a::expect_text_found",        "b::fails_if_asked",
        "c::passes",          "c::passes_with_output",       "c::prints_from_spawned_thread",
        "c::sleeps"};
    const std::vector<std::string> three = {"b::fails_if_asked", "c::passes", "c::sleeps"};
    // `selected` points at one of the two vectors above, which must outlive the rows. The seed
    // stays text because it is used as an argument and again in the expected heading.
    struct Row {
        const std::vector<std::string>* selected;
        std::string seed;
        std::vector<std::string> order;
    };
    // The seeds include both ends of the unsigned 64-bit range, 0 and 18446744073709551615. Seed 0
    // appears with both selections, as the order depends on the names selected as well as on the
    // seed.
    const Row rows[] = {
        {&seven, "0", {"c::sleeps", "c::passes", "a::expect_text_found", "c::passes_with_output",
                       "a::expect_any", "b::fails_if_asked", "c::prints_from_spawned_thread"}},
        {&seven, "1", {"b::fails_if_asked", "c::passes", "c::sleeps",
                       "c::prints_from_spawned_thread", "a::expect_any", "c::passes_with_output",
                       "a::expect_text_found"}},
        {&seven, "42", {"b::fails_if_asked", "c::passes_with_output", "a::expect_any",
                        "c::prints_from_spawned_thread", "c::sleeps", "c::passes",
                        "a::expect_text_found"}},
        {&seven, "1234567890123", {"c::passes", "c::passes_with_output", "a::expect_text_found",
                                   "c::prints_from_spawned_thread", "c::sleeps",
                                   "b::fails_if_asked", "a::expect_any"}},
        {&seven, "18446744073709551615", {"c::prints_from_spawned_thread", "c::sleeps",
                                          "c::passes_with_output", "a::expect_text_found",
                                          "b::fails_if_asked", "c::passes", "a::expect_any"}},
        {&three, "0", {"c::sleeps", "c::passes", "b::fails_if_asked"}},
        {&three, "7", {"c::sleeps", "b::fails_if_asked", "c::passes"}},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, which the loop would otherwise leave unclear.
        SCOPED_TRACE(std::to_string(row.selected->size()) + " tests, seed " + row.seed);
        std::vector<std::string> args = {"-Z", "unstable-options", "--shuffle-seed", row.seed,
                                         "--test-threads=1", "--exact"};
        // Given in reverse: the order of the filters is not the order hashed.
        args.insert(args.end(), row.selected->rbegin(), row.selected->rend());
        Transcript t = run_masked(kSynthetic, args, kUnstable);
        const std::string count = std::to_string(row.selected->size());
        std::string expected = "\nrunning " + count + " tests (shuffle seed: " + row.seed + ")\n";
        // Lines are expected in the shuffled order, so a right set of tests in a wrong order
        // fails.
        for (const std::string& name : row.order) expected += "test " + name + " ... ok\n";
        // The table has 15 tests, so the filtered count is 8 for seven names and 12 for three. A
        // test added to the synthetic table changes this number.
        expected += "\ntest result: ok. " + count + " passed; 0 failed; 0 ignored; 0 measured; " +
                    std::to_string(15 - row.selected->size()) +
                    " filtered out; finished in T\n\n";
        EXPECT_EQ(t.out, expected);
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.status, 0);
    }
}

TEST(GoldenCli, DefaultRunOfEveryTestPasses) {
    Transcript t = run_masked(kGolden, {"--test-threads=1"});
    EXPECT_EQ(t.out, harness::all_passed(harness::golden_tests()));
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
    // In parallel the result lines come in finishing order: the same lines.
    Transcript parallel = run_masked(kGolden, {});
    EXPECT_EQ(parallel.status, 0);
    auto serial_lines = lines(harness::all_passed(harness::golden_tests()));
    auto parallel_lines = lines(parallel.out);
    // The sizes must match before entries are picked from the end; the output is printed because a
    // length alone says little about what went wrong.
    ASSERT_EQ(parallel_lines.size(), serial_lines.size()) << parallel.out;
    // The result line, last but one, is compared in place; the sorting that follows loses its
    // position.
    EXPECT_EQ(parallel_lines.end()[-2], serial_lines.end()[-2]);
    std::sort(serial_lines.begin(), serial_lines.end());
    std::sort(parallel_lines.begin(), parallel_lines.end());
    EXPECT_EQ(parallel_lines, serial_lines);
}

TEST(GoldenCli, AFaultyToolFailsTheDirectFormTests) {
    // A stand-in that exits 7 fails every test it is run in.
    Env env{{{"VELL_BINARY", GV_STANDIN}, {"STANDIN_EXIT", "7"}}, {}};
    // `golden_s` is a substring filter that selects four tests.
    Transcript t = run_masked(kGolden, {"--test-threads=1", "-q", "golden_s"}, env);
    // Each failure names the line and column of the check that raised it:
    // read back from the source, then masked (they move with every edit).
    const std::vector<std::string> source = lines(harness::slurp(GV_SOURCE_DIR "/tests/golden_vell.cpp"));
    const std::regex position(R"(tests/golden_vell\.cpp:(\d+):(\d+):)");
    int checked = 0;
    for (std::sregex_iterator m(t.out.begin(), t.out.end(), position), end; m != end; ++m) {
        // Reported lines count from 1 and the vector from 0, hence the subtraction. Columns count
        // from 1 too, so a prefix as long as the column ends with the character the column names:
        // a call indented by 4 has its parenthesis at 4 + 15 + 1 = 20, and 20 characters end in
        // `check_exit_code(`.
        const std::string& line = source.at(std::stoul((*m)[1]) - 1);
        // The compiler's column of a call is that of its opening parenthesis.
        EXPECT_TRUE(line.substr(0, std::stoul((*m)[2])).ends_with("check_exit_code(")) << line;
        ++checked;
    }
    // One position per failed test. Without this the loop would pass when the pattern matched
    // nothing.
    EXPECT_EQ(checked, 4);
    // Done only now, because the loop above needed the real numbers; `run_masked` leaves these
    // positions alone for that reason.
    t.out = harness::mask(t.out, harness::suite_positions);
    // There are no dots or counts, since no test passed before a failure. The backtrace note
    // follows the first failure only.
    EXPECT_EQ(t.out, R"(
running 4 tests
golden_session_resume_empty --- FAILED
golden_setup --- FAILED
golden_stop_all --- FAILED
golden_stop_nonexistent --- FAILED

failures:

---- golden_session_resume_empty stdout ----

thread 'golden_session_resume_empty' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed: exit code mismatch for session_resume_empty
  left: 7
 right: 0
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace

---- golden_setup stdout ----

thread 'golden_setup' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed: exit code mismatch for setup
  left: 7
 right: 0

---- golden_stop_all stdout ----

thread 'golden_stop_all' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed: exit code mismatch for stop_all
  left: 7
 right: 0

---- golden_stop_nonexistent stdout ----

thread 'golden_stop_nonexistent' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed: exit code mismatch for stop_nonexistent
  left: 7
 right: 0


failures:
    golden_session_resume_empty
    golden_setup
    golden_stop_all
    golden_stop_nonexistent

test result: FAILED. 0 passed; 4 failed; 0 ignored; 0 measured; )" +
                         harness::filtered_out(4) + R"( filtered out; finished in T

)");
    EXPECT_EQ(t.status, 101);
}

}  // namespace

namespace {

TEST(RunnerCli, ColourOnADescribedTerminalUsesTheDatabaseSequences) {
    for (const std::string term : {"xterm-256color", "screen", "linux"}) {
        // The expected sequences are asked of `tput` for each terminal, since a reset in
        // particular may differ from one description to the next.
        std::string green = harness::tput(term, "setaf 2"), reset = harness::tput(term, "sgr0");
        // An empty sequence would turn the comparison below into one with plain text, so the test
        // stops here.
        ASSERT_FALSE(green.empty()) << term;
        Env env{{{"TERM", term}}, {}};
        Transcript t = run_masked(
            kSynthetic, {"--color", "always", "--test-threads=1", "--exact", "c::passes"}, env);
        EXPECT_EQ(
            t.out,
            "\nrunning 1 test\ntest c::passes ... " + green + "ok" + reset +
                "\n\ntest result: " + green + "ok" + reset +
                ". 1 passed; 0 failed; 0 ignored; 0 measured; 14 filtered out; finished in T\n\n")
            << term;
        // Without a description (or with colour off) the output is plain.
        env.set["TERM"] = "no-such-terminal";
        // Looks for the escape character alone: none in the output means no colour sequence of any
        // kind, even though `always` was asked for.
        EXPECT_EQ(run_masked(kSynthetic, {"--color", "always", "--exact", "c::passes"}, env)
                      .out.find('\x1b'),
                  std::string::npos);
        // The described terminal is put back, so that `never` is the only reason left for plain
        // output.
        env.set["TERM"] = term;
        EXPECT_EQ(run_masked(kSynthetic, {"--color", "never", "--exact", "c::passes"}, env)
                      .out.find('\x1b'),
                  std::string::npos);
    }
    // MSYSCON names the built-in description when no file is found.
    Env mintty{{{"TERM", "no-such-terminal"}, {"MSYSCON", "mintty.exe"}}, {}};
    // The sequences are written out here because no described terminal is there to ask for them.
    Transcript t = run_masked(kSynthetic, {"--color", "always", "--exact", "c::passes"}, mintty);
    EXPECT_NE(t.out.find("test c::passes ... \x1b[32mok\x1b[0m\n"), std::string::npos) << t.out;
}

}  // namespace

namespace {

TEST(GoldenCli, ARunEndedEarlyLeavesNoHomeBehind) {
    // The report's reader goes away while tests still sleep in the tool: the
    // run ends at the first failed write, abandoning the running tests, and
    // their homes must still be removed.
    auto tmp = std::filesystem::path(GV_BUILD_DIR) / "early-exit-homes";
    // Emptied first, so that whatever is found at the end was left by this run.
    std::filesystem::remove_all(tmp);
    std::filesystem::create_directories(tmp);
    Env env{{{"TMPDIR", tmp.string()}, {"VELL_BINARY", GV_STANDIN}, {"STANDIN_SLEEP_MS", "300"}},
            {}};
    // `head` exits after one byte, which closes the reading end of the pipe. Bash waits for the
    // whole pipeline, so the suite has ended by the time the directory is checked. The pipeline's
    // status is that of `head`, so it says nothing about the suite and is not compared.
    Transcript t = harness::run(
        "/bin/bash", {"-c", "\"$0\" --test-threads 3 | head -c 1 >/dev/null", kGolden}, env);
    // Homes are created under TMPDIR, so an empty directory means each of them was removed.
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << t.err;
}

}  // namespace

namespace {

TEST(RunnerCli, AnUncatchableFailureWritesTheCapturedOutputFirst) {
    const std::string aborting = GV_ABORTING;
    // Names the test's own thread and ends with the note, as this is the first failure in its
    // process.
    const std::string message =
        "\nthread 'aborts' (TID) panicked at <runner position>:\n"
        "escaped a noexcept function\n"
        "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n";
    // Both modes must give the same transcript: what was captured has to be written out before the
    // process ends, just as if it had never been captured.
    for (const char* capture : {"--show-output", "--no-capture"}) {
        Transcript t = run_masked(aborting, {capture, "--test-threads=1"});
        // The output stops after the test's own line. There is no verdict, failure list or result
        // line, because the process ends inside the test.
        EXPECT_EQ(t.out, "\nrunning 1 test\ntest aborts ... printed before the end\n") << capture;
        EXPECT_EQ(t.err, message) << capture;
        EXPECT_EQ(t.status, -1) << capture;  // ended by a signal, no exit status
    }
}

}  // namespace

namespace {

TEST(RunnerCli, ATestRunOnTheMainThreadReportsItsFailureAsMain) {
    // A stack no system can give makes thread creation fail for a temporary
    // resource limit: the test then runs on the main thread.
    Env env{{{"TEST_MIN_STACK", "999999999999999999"}}, {}};
    // A failing test is needed because the thread's name shows only in the failure message. Run on
    // its own thread, the same test reports `thread 'c::returns_status_3'`.
    Transcript t =
        run_masked(kSynthetic, {"--test-threads=1", "--exact", "c::returns_status_3"}, env);
    EXPECT_NE(t.out.find("\nthread 'main' (TID) panicked at <runner position>:\n"
                         "the test returned a termination value with a non-zero status code (3)"),
              std::string::npos)
        << t.out;
    // The fallback changes where the test runs, not its outcome: the run completes and fails in
    // the ordinary way.
    EXPECT_EQ(t.status, 101);
}

}  // namespace
