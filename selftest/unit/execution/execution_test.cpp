// Selection, shuffle, outcomes and the order of writer calls, in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "runner/execution/execute.h"
#include "runner/execution/selection.h"
#include "runner/execution/siphash.h"
#include "runner/execution/test_body.h"
#include "runner/failure/capture.h"
#include "runner/failure/failure.h"
#include "runner/platform/files.h"

namespace {

using namespace runner;
using Kind = TestOutcome::Kind;

// The fixed position t.cpp:3:5 is what the outcome table expects in its "did not panic as expected
// at" message, so the two must change together. Without a body the test returns 0, which counts as
// a pass.
TestDescriptor named(
    std::string_view name, TestFn fn = [] { return 0; }) {
    TestDescriptor d;
    d.name = name;
    d.source_path = "t.cpp";
    d.start_line = 3;
    d.start_col = 5;
    d.test_fn = fn;
    return d;
}

// Copies the names into strings of their own, so the result can be sorted and can outlive the list
// it came from, including a temporary one.
std::vector<std::string> names_of(const std::vector<TestDescriptor>& tests) {
    std::vector<std::string> out;
    for (const auto& t : tests) out.emplace_back(t.name);
    return out;
}

TEST(SipHash, MatchesThePublishedVectorsAtTwoAndFourRounds) {
    const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    // The message is the bytes 0 to 14, built with push_back because its first byte is zero and a
    // string made from a C literal would end there.
    std::string fifteen;
    for (int i = 0; i < 15; ++i) fifteen.push_back(static_cast<char>(i));
    // Empty input exercises only the final block. Fifteen bytes give one full eight-byte word plus
    // a seven-byte tail, the longest tail there can be.
    EXPECT_EQ(siphash(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(siphash(2, 4, k0, k1, fifteen), 0xa129ca6149be45e5ULL);
    // Fewer rounds give another function of the same input.
    EXPECT_NE(siphash(1, 3, k0, k1, fifteen), siphash(2, 4, k0, k1, fifteen));
}

TEST(Shuffle, SameSeedAndNamesSameOrderAndAPermutation) {
    std::vector<TestDescriptor> base;
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    for (const char* n : names) base.push_back(named(n));
    // shuffle_tests reorders its argument in place, so each call needs its own copy starting from
    // the same order.
    auto one = base, two = base, other = base;
    shuffle_tests(one, 7);
    shuffle_tests(two, 7);
    shuffle_tests(other, 8);
    EXPECT_EQ(names_of(one), names_of(two));
    EXPECT_NE(names_of(one), names_of(other));
    // The base names are already in alphabetical order, so sorting the shuffled list must give
    // them back exactly; a lost or doubled name would show here.
    auto sorted = names_of(one);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, names_of(base));
    // The set of names is part of the key: dropping one changes the order of the rest.
    auto fewer = std::vector<TestDescriptor>(base.begin(), base.end() - 1);
    shuffle_tests(fewer, 7);
    auto rest = names_of(one);
    // With "h" taken out, both lists hold the same seven names and can differ in order only. Equal
    // lists would mean that the removed name had no influence on the shuffle.
    std::erase(rest, "h");
    EXPECT_NE(names_of(fewer), rest);
}

TEST(Selection, FiltersSkipsAndIgnoredModes) {
    TestDescriptor ig = named("golden_ignored");
    ig.ignore = true;
    TestDescriptor sp = named("golden_should_fail");
    sp.expected_failure.mode = ExpectedFailure::Mode::Any;
    const TestDescriptor table[] = {named("golden_deliver"), named("golden_deliver_no_target"), ig,
                                    sp};

    struct Row {
        RunOptions options;
        std::vector<std::string> selected;
        std::vector<bool> ignore_flags;
    };
    // The option sets build on each other by copying: `exact` and `skip` both start from the
    // "deliver" filter. In `skip` the filter leaves two names and "target" then removes
    // golden_deliver_no_target, leaving one.
    RunOptions filter;
    filter.filters = {"deliver"};
    RunOptions exact = filter;
    exact.filters = {"golden_deliver"};
    exact.filter_exact = true;
    RunOptions skip = filter;
    skip.skip = {"target"};
    // "deliver" is part of two names but the whole of none, so under exact matching nothing is
    // skipped. This shows that filter_exact governs skips as well as filters.
    RunOptions skip_exact;
    skip_exact.skip = {"deliver"};
    skip_exact.filter_exact = true;
    // Both Only and Include hand back golden_ignored with its ignore flag cleared, so that it will
    // run; the default mode keeps the test in the list with the flag still set.
    RunOptions only;
    only.ignored_mode = IgnoredMode::Only;
    RunOptions include;
    include.ignored_mode = IgnoredMode::Include;
    RunOptions no_panic;
    no_panic.exclude_should_panic = true;
    // An empty filter is a substring of every name, so it selects the whole table, unlike a filter
    // that matches nothing.
    RunOptions empty_filter;
    empty_filter.filters = {""};

    const Row rows[] = {
        {filter, {"golden_deliver", "golden_deliver_no_target"}, {false, false}},
        {exact, {"golden_deliver"}, {false}},
        {skip, {"golden_deliver"}, {false}},
        {skip_exact,
         {"golden_deliver", "golden_deliver_no_target", "golden_ignored", "golden_should_fail"},
         {false, false, true, false}},
        {only, {"golden_ignored"}, {false}},
        {include,
         {"golden_deliver", "golden_deliver_no_target", "golden_ignored", "golden_should_fail"},
         {false, false, false, false}},
        {no_panic,
         {"golden_deliver", "golden_deliver_no_target", "golden_ignored"},
         {false, false, true}},
        {empty_filter,
         {"golden_deliver", "golden_deliver_no_target", "golden_ignored", "golden_should_fail"},
         {false, false, true, false}},
    };
    for (const auto& r : rows) {
        Selection sel = select_tests(table, r.options);
        EXPECT_EQ(names_of(sel.tests), r.selected);
        // The table has four tests, and whatever is not selected counts as filtered out, whether a
        // filter, a skip, the ignored mode or the should-panic exclusion removed it.
        EXPECT_EQ(sel.filtered_out, 4 - r.selected.size());
        std::vector<bool> flags;
        for (const auto& t : sel.tests) flags.push_back(t.ignore);
        EXPECT_EQ(flags, r.ignore_flags);
    }
}

TEST(Selection, AShardKeepsEveryTotalthTestOfTheFilteredListFromItsIndex) {
    // The b names sit between the a names so that a position in the table differs from one in the
    // filtered list: a3 is at 3 in the table but at 2 once "a" has filtered it.
    const TestDescriptor table[] = {named("a0"), named("a1"), named("b2"), named("a3"),
                                    named("a4"), named("b5"), named("a6")};
    struct Row {
        std::vector<std::string> filters;
        Shard shard;
        std::vector<std::string> selected;
    };
    // Positions count in the list after filtering: "a" keeps a0 a1 a3 a4 a6.
    const Row rows[] = {
        {{}, {0, 1}, {"a0", "a1", "b2", "a3", "a4", "b5", "a6"}},
        {{}, {0, 3}, {"a0", "a3", "a6"}},
        {{}, {2, 3}, {"b2", "b5"}},
        {{"a"}, {1, 2}, {"a1", "a4"}},
        {{"a"}, {0, 2}, {"a0", "a3", "a6"}},
        {{"a"}, {6, 9}, {}},
    };
    // For filter "a" and shard 1 of 2, the filtered positions 1 and 3 are taken, giving a1 and a4.
    // Shard 6 of 9 starts beyond the five remaining tests and is empty, which is not an error.
    for (const auto& r : rows) {
        RunOptions options;
        options.filters = r.filters;
        options.shard = r.shard;
        Selection sel = select_tests(table, options);
        EXPECT_EQ(names_of(sel.tests), r.selected) << r.shard.index << "/" << r.shard.total;
        // Tests left to other shards count as filtered out too: "a" with shard 1 of 2 selects two
        // of seven, so the count is five, made up of two b names and three a names.
        EXPECT_EQ(sel.filtered_out, 7 - r.selected.size());
    }
    // Whatever the count, every test falls in exactly one shard.
    for (uint64_t total = 1; total <= 9; ++total) {
        std::vector<std::string> seen;
        for (uint64_t index = 0; index < total; ++index) {
            RunOptions options;
            options.shard = Shard{index, total};
            // Appending every shard's names keeps duplicates, so a test that fell in two shards
            // would make `seen` too long, and one in no shard would make it too short.
            for (auto& name : names_of(select_tests(table, options).tests)) seen.push_back(name);
        }
        std::vector<std::string> all = names_of(select_tests(table, RunOptions{}).tests);
        // Shards interleave the table, so the joined list is not in table order (two shards give
        // a0 b2 a4 a6 a1 a3 b5). Both sides are sorted before comparing.
        std::sort(seen.begin(), seen.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(seen, all) << total;
    }
}

TEST(Outcome, ExpectedFailureTable) {
    auto with = [](ExpectedFailure::Mode mode, std::string_view text = {}) {
        TestDescriptor d = named("t");
        d.expected_failure = {mode, text};
        return d;
    };
    using M = ExpectedFailure::Mode;
    const Caught boom{true, "boom \"x\"\n\x01"};
    const Caught no_text{false, ""};
    struct Row {
        TestDescriptor test;
        // Empty when the body ended without failing, which is a pass for an ordinary test and a
        // failure for one that was expected to fail.
        std::optional<Caught> caught;
        Kind kind;
        std::string message;
    };
    // Without a source path the message must end after "as expected", with no " at" and no stray
    // line numbers.
    TestDescriptor no_file = with(M::Any);
    no_file.source_path = "";
    const Row rows[] = {
        {with(M::None), std::nullopt, Kind::Passed, ""},
        {with(M::None), boom, Kind::Failed, ""},
        {with(M::Any), boom, Kind::Passed, ""},
        {with(M::Any), no_text, Kind::Passed, ""},
        {with(M::WithText, "boom"), boom, Kind::Passed, ""},
        {with(M::WithText, "bang"), boom, Kind::FailedWithMessage,
         "panic did not contain expected string\n      panic message: \"boom \\\"x\\\"\\n\\u{1}\"\n"
         " expected substring: \"bang\""},
        {with(M::WithText, "bang"), no_text, Kind::FailedWithMessage,
         "expected panic with string value,\n found non-string value: `non-text failure value`\n"
         "     expected substring: \"bang\""},
        {with(M::Any), std::nullopt, Kind::FailedWithMessage,
         "test did not panic as expected at t.cpp:3:5"},
        {no_file, std::nullopt, Kind::FailedWithMessage, "test did not panic as expected"},
    };
    for (const auto& r : rows) {
        TestOutcome o = outcome_for(r.test, r.caught);
        EXPECT_EQ(o.kind, r.kind);
        EXPECT_EQ(o.message, r.message);
    }
}

// Records the writer calls the runner makes, in order.
struct RecordingWriter : ReportWriter {
    std::vector<std::string> calls;
    Result<void> listing_started() override { return note("listing_started"); }
    Result<void> test_listed(const TestDescriptor& t, std::string_view) override {
        return note("listed " + std::string(t.name));
    }
    Result<void> listing_finished(const ListingState&) override { return note("listing_finished"); }
    Result<void> run_started(uint64_t n, std::optional<uint64_t>) override {
        return note("run_started " + std::to_string(n));
    }
    Result<void> test_started(const TestDescriptor& t) override {
        return note("started " + std::string(t.name));
    }
    Result<void> test_running_long(const TestDescriptor& t) override {
        return note("long " + std::string(t.name));
    }
    // Runs once per finished test, so entry i of `outputs` and of `seen_failed_before` belongs to
    // the i-th finish. The failed count is stored as it stands at the moment of the call.
    Result<void> test_finished(const FinishedTest& done, const RunState& state) override {
        outputs.emplace_back(done.captured_output);
        seen_failed_before.push_back(state.failed);
        return note("finished " + std::string(done.test.name) +
                    (done.outcome.is_failure() ? " FAILED" : ""));
    }
    Result<bool> run_finished(const RunState& s) override { return s.failed == 0; }
    // Returns a successful result each time, so no run in these tests ends early because of its
    // writer.
    Result<void> note(std::string call) {
        calls.push_back(std::move(call));
        return {};
    }
    std::vector<std::string> outputs;
    std::vector<uint64_t> seen_failed_before;
};

// Writes to both streams, with no line feed after the first text, so that a capture that grouped
// by stream or by line would show. It has no return statement and relies on raise_failure not
// returning.
int prints_then_fails() {
    std::cout << "first ";
    std::cerr << "second\n";
    raise_failure("third");
}
int passes() { return 0; }
// Starts the thread through the runner's spawn, and the serial test expects its text in this
// test's output. The join makes sure the text is written before the body returns.
int spawns_a_printing_thread() {
    auto t = spawn([] { std::cout << "from the child thread\n"; });
    t.join();
    return 0;
}

TEST(Execute, SerialRunsPairStartAndFinishAndCaptureInWriteOrder) {
    // Needed before the run, because the assertions below look for std::cout and std::cerr text in
    // the captured output.
    install_stream_capture();
    std::vector<TestDescriptor> tests = {named("a", prints_then_fails), named("b", passes),
                                         named("c", spawns_a_printing_thread)};
    // An ignored test still gets its started and finished calls, with empty output, and is counted
    // as ignored instead of passed.
    tests[1].ignore = true;
    RunOptions options;
    RecordingWriter writer;
    RunState state;
    auto end = execute_tests(tests, options, 1, writer, state);
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(writer.calls, (std::vector<std::string>{"started a", "finished a FAILED", "started b",
                                                      "finished b", "started c", "finished c"}));
    EXPECT_TRUE(writer.outputs[0].starts_with("first second\n\nthread 'a' ("));
    // The position names this file with the native separator.
    std::string position = ") panicked at selftest/unit/execution/execution_test.cpp:";
    std::replace(position.begin(), position.end(), '/', platform::path_separator());
    EXPECT_NE(writer.outputs[0].find(position), std::string::npos) << writer.outputs[0];
    // The position is matched only up to the file name and the message only from the colon before
    // it, so the line numbers in between may change freely.
    EXPECT_NE(writer.outputs[0].find(":\nthird\n"), std::string::npos);
    EXPECT_EQ(writer.outputs[1], "");
    EXPECT_EQ(writer.outputs[2], "from the child thread\n");
    // test_finished sees the state before its own result is counted.
    EXPECT_EQ(writer.seen_failed_before, (std::vector<uint64_t>{0, 1, 1}));
    EXPECT_EQ(state.failed, 1u);
    EXPECT_EQ(state.ignored, 1u);
    EXPECT_EQ(state.passed, 1u);
}

TEST(Execute, FailFastStopsStartingTests) {
    std::vector<TestDescriptor> tests = {named("a", passes), named("b", prints_then_fails),
                                         named("c", passes)};
    RunOptions options;
    options.fail_fast = true;
    RecordingWriter writer;
    RunState state;
    ASSERT_TRUE(execute_tests(tests, options, 1, writer, state).ok());
    // No "started c" after the failure of b: with one thread the stop takes effect before the next
    // test begins.
    EXPECT_EQ(writer.calls, (std::vector<std::string>{"started a", "finished a", "started b",
                                                      "finished b FAILED"}));
}

// A thread that fails once its result is out: a pass becomes a failure with
// the fixed message, a failure stays as it was, serial and parallel alike,
// and every result still arrives.
TEST(Execute, AFailureAfterTheResultWasSentFailsAPassOnly) {
    for (uint64_t threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        std::vector<TestDescriptor> tests = {named("a", passes), named("b", prints_then_fails),
                                             named("c", passes)};
        // The ignored test shows that the late failure leaves such a result alone: it must still
        // count as ignored and not join the failures.
        tests[2].ignore = true;
        RunOptions options;
        RecordingWriter writer;
        RunState state;
        auto fails = [] { throw std::runtime_error("after the send"); };
        ASSERT_TRUE(
            execute_tests(tests, options, threads, writer, state, kLongRunning, fails).ok());
        ASSERT_EQ(state.failures.size(), 2u);
        std::vector<std::string> failed;
        for (const auto& f : state.failures) failed.emplace_back(f.test.name);
        // With two threads a and b may finish in either order, so the names are sorted before
        // comparing.
        std::sort(failed.begin(), failed.end());
        EXPECT_EQ(failed, (std::vector<std::string>{"a", "b"}));
        for (const auto& f : state.failures) {
            // `a` prints nothing itself, so its output is exactly the note. `b` had already
            // failed, and its own output must not gain the note.
            if (f.test.name == "a") EXPECT_EQ(f.output, "note: panicked after reporting success");
            else EXPECT_EQ(f.output.find("panicked after reporting success"), std::string::npos);
        }
        EXPECT_EQ(state.ignored, 1u);
        EXPECT_EQ(state.passed, 0u);
    }
}

std::atomic<int> g_running{0};
std::atomic<int> g_peak{0};
int counts_concurrency() {
    int now = ++g_running;
    int peak = g_peak.load();
    // A failed exchange reloads `peak`, so the loop ends once this value is stored or another
    // thread has stored one at least as high. With now = 3 and peak read as 1, if another thread
    // stores 2 first, the exchange fails, peak becomes 2, and the retry stores 3.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    // Holds the slot long enough for other tests to overlap, so that a runner starting too many at
    // once would raise the peak.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --g_running;
    return 0;
}

TEST(Execute, ParallelRunsAtMostTTestsAtOnceAndReportsEach) {
    std::vector<TestDescriptor> tests;
    const char* names[] = {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"};
    for (const char* n : names) tests.push_back(named(n, counts_concurrency));
    RunOptions options;
    RecordingWriter writer;
    RunState state;
    ASSERT_TRUE(execute_tests(tests, options, 3, writer, state).ok());
    // Only an upper bound is checked, since how many bodies really overlap depends on the
    // scheduler.
    EXPECT_LE(g_peak.load(), 3);
    EXPECT_EQ(state.passed, 8u);
    // Eight started and eight finished calls; together with the next check this means that no
    // announcement of a long-running test came in between.
    EXPECT_EQ(writer.calls.size(), 16u);
    EXPECT_EQ(std::count_if(writer.calls.begin(), writer.calls.end(),
                            [](const std::string& c) { return c.starts_with("long "); }),
              0);
}

TEST(Execute, BenchOnlyModeReportsEveryTestIgnoredWithoutRunning) {
    // The body would fail if it ran, so a finish without FAILED shows that it was not called.
    std::vector<TestDescriptor> tests = {named("a", prints_then_fails)};
    RunOptions options;
    options.run_tests = false;
    RecordingWriter writer;
    RunState state;
    ASSERT_TRUE(execute_tests(tests, options, 2, writer, state).ok());
    EXPECT_EQ(writer.calls, (std::vector<std::string>{"started a", "finished a"}));
    EXPECT_EQ(state.ignored, 1u);
}

}  // namespace

namespace {

int sleeps_300ms() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 0;
}

TEST(Execute, ATestRunningPastTheWatchIsAnnouncedOnceInParallelRunsOnly) {
    // The watch interval is shortened; the slow test sleeps well past it, so
    // its deadline has always passed before its result can be taken.
    std::vector<TestDescriptor> tests = {runner::TestDescriptor{}, runner::TestDescriptor{}};
    tests[0] = named("slow", sleeps_300ms);
    tests[1] = named("quick", passes);
    RunOptions options;
    RecordingWriter parallel;
    RunState state;
    ASSERT_TRUE(
        execute_tests(tests, options, 2, parallel, state, std::chrono::milliseconds(50)).ok());
    // The sleep spans about six intervals of 50 ms, yet only one announcement is expected: it is
    // made per test, not per interval.
    EXPECT_EQ(std::count(parallel.calls.begin(), parallel.calls.end(), "long slow"), 1);
    EXPECT_EQ(std::count(parallel.calls.begin(), parallel.calls.end(), "long quick"), 0);
    // With two threads `quick` runs and finishes while `slow` is still asleep, so the slow result
    // arrives last although it was listed first.
    EXPECT_EQ(parallel.calls.back(), "finished slow");

    RecordingWriter serial;
    RunState serial_state;
    ASSERT_TRUE(
        execute_tests(tests, options, 1, serial, serial_state, std::chrono::milliseconds(50)).ok());
    // The same slow test and the same 50 ms interval give no "long slow" call with one thread, and
    // the tests run strictly in list order.
    EXPECT_EQ(serial.calls, (std::vector<std::string>{"started slow", "finished slow",
                                                      "started quick", "finished quick"}));
}

}  // namespace
