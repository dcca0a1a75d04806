// The run state's update rule, the log writer's lines, the log file's
// errors and the fan-out of events to the writers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "console_fixture.h"
#include "runner/report/fan_out.h"

namespace report_test {
namespace {

using Kind = TestOutcome::Kind;
using runner::ReportedTest;
using runner::RunState;

// The process id keeps test programs that run at the same time apart, and the name keeps the tests
// within one program apart.
std::string scratch_path(const std::string& name) {
    return testing::TempDir() + "gv_report_" + std::to_string(getpid()) + "_" + name;
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, so the result does not tell an absent file from an empty one.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(RunStateUpdate, EachOutcomeCountsOnceAndLandsInItsList) {
    // These values index the array of lists in the loop, so their order must match the order of
    // the addresses there.
    enum List { NonFailures, Ignores, Failures, TimeFailures };
    struct Case {
        TestOutcome result;
        uint64_t RunState::*counter;
        List list;
        std::string stored;
    };
    // A failure with a message stores that message as a note after the output, with nothing put
    // between them: "out" and "msg" become "outnote: msg". The three kinds of failure share one
    // counter, but a time limit has a list of its own.
    const Case cases[] = {
        {outcome(Kind::Passed), &RunState::passed, NonFailures, "out"},
        {outcome(Kind::Ignored), &RunState::ignored, Ignores, "out"},
        {outcome(Kind::Failed), &RunState::failed, Failures, "out"},
        {outcome(Kind::FailedWithMessage, "msg"), &RunState::failed, Failures, "outnote: msg"},
        {outcome(Kind::TimeLimitExceeded), &RunState::failed, TimeFailures, "out"},
    };
    for (const auto& c : cases) {
        RunState state;
        state.update({0, test_named("x"), c.result, std::nullopt, "out"});
        const std::vector<ReportedTest>* lists[] = {&state.non_failures, &state.ignores,
                                                    &state.failures, &state.time_failures};
        // All four lists are checked, not just the expected one, so a result that was filed twice
        // is noticed.
        for (int l = 0; l < 4; ++l) {
            EXPECT_EQ(lists[l]->size(), l == c.list ? 1u : 0u) << c.stored << " list " << l;
        }
        ASSERT_EQ(lists[c.list]->size(), 1u);
        EXPECT_EQ(lists[c.list]->front().test.name, "x");
        EXPECT_EQ(lists[c.list]->front().output, c.stored);
        // The sum being 1 and the expected counter being 1 together prove that no other counter
        // moved.
        EXPECT_EQ(state.passed + state.failed + state.ignored + state.measured, 1u);
        EXPECT_EQ(state.*c.counter, 1u);
    }
}

TEST(RunStateUpdate, FailedWithMessageNoteFollowsEmptyOutputToo) {
    RunState state;
    state.update({0, test_named("a"), outcome(Kind::FailedWithMessage, "first"), std::nullopt, ""});
    state.update(
        {0, test_named("b"), outcome(Kind::FailedWithMessage, "second"), std::nullopt, "line\n"});
    ASSERT_EQ(state.failures.size(), 2u);
    EXPECT_EQ(state.failures[0].output, "note: first");
    // The line break before this note comes from the output itself, which ended in one. Both
    // results carry the id 0 and both are kept, in the order they arrived.
    EXPECT_EQ(state.failures[1].output, "line\nnote: second");
    EXPECT_EQ(state.failed, 2u);
}

TEST(LogWriter, OneLinePerFinishedTest) {
    struct Case {
        TestDescriptor test;
        TestOutcome result;
        std::optional<Duration> time;
        std::string line;
    };
    // The time follows the name in angle brackets with three decimals, and is left out when there
    // is none. The two kinds of message have different sources: a failure's comes from the
    // outcome, an ignored test's from its descriptor.
    const Case cases[] = {
        {test_named("alpha"), outcome(Kind::Passed), std::nullopt, "ok alpha\n"},
        {test_named("alpha"), outcome(Kind::Passed), Duration::from_millis(12),
         "ok alpha <0.012s>\n"},
        {test_named("alpha"), outcome(Kind::Failed), Duration{1, 500'000'000},
         "failed alpha <1.500s>\n"},
        {test_named("alpha"), outcome(Kind::FailedWithMessage, "did not panic"), std::nullopt,
         "failed: did not panic alpha\n"},
        {ignored_test("alpha"), outcome(Kind::Ignored), std::nullopt, "ignored alpha\n"},
        {ignored_test("alpha", "slow"), outcome(Kind::Ignored), std::nullopt,
         "ignored: slow alpha\n"},
        {test_named("alpha"), outcome(Kind::TimeLimitExceeded), Duration{1, 0},
         "failed (time limit exceeded) alpha <1.000s>\n"},
    };
    const std::string path = scratch_path("lines.log");
    RunState state;
    auto created = runner::LogFile::create(path);
    ASSERT_TRUE(created.ok()) << runner::display(created.error());
    auto log = runner::make_log_writer(*created);
    std::string expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(
            log->test_finished({0, c.test, c.result, c.time, "output is not logged"}, state));
        // The expected text grows with each row, so this also shows that a new line is added
        // behind the earlier ones and does not overwrite them.
        expected += c.line;
        // Each line reaches the file at once.
        EXPECT_EQ(read_file(path), expected);
    }
    std::remove(path.c_str());
}

// A writer that notes each event it sees in a shared journal.
class Journal final : public runner::ReportWriter {
public:
    // The journal keeps a reference to the caller's vector, which must outlive it. The tests
    // declare the vector before the writers for that reason.
    Journal(std::string name, std::vector<std::string>& seen)
        : name_(std::move(name)), seen_(seen) {}
    runner::Result<void> test_listed(const TestDescriptor& t, std::string_view) override {
        return note("listed " + std::string(t.name));
    }
    runner::Result<void> test_started(const TestDescriptor& t) override {
        return note("started " + std::string(t.name));
    }
    runner::Result<void> test_finished(const runner::FinishedTest& done, const RunState&) override {
        return note("finished " + std::string(done.test.name));
    }
    runner::Result<bool> run_finished(const RunState&) override {
        if (auto r = note("run finished"); !r) return r.error();
        // The answer depends on the name, so a test can tell whose answer the fan-out passed on.
        return name_ == "report";
    }
    bool fail = false;

private:
    runner::Result<void> note(std::string what) {
        // The event is noted before the failure is returned, so the journal shows that a failing
        // writer was reached.
        seen_.push_back(name_ + ": " + what);
        if (fail) return runner::custom_error(runner::ErrorKind::Other, name_ + " failed");
        return {};
    }
    std::string name_;
    std::vector<std::string>& seen_;
};

TEST(FanOut, EveryWriterSeesEachEventOnceInItsOrder) {
    std::vector<std::string> seen;
    std::vector<std::unique_ptr<runner::ReportWriter>> beside;
    beside.push_back(std::make_unique<Journal>("log", seen));
    auto writer = runner::fan_out(std::make_unique<Journal>("report", seen), std::move(beside));
    RunState state;
    ASSERT_TRUE(writer->test_listed(test_named("a"), "test"));
    ASSERT_TRUE(writer->test_started(test_named("a")));
    ASSERT_TRUE(writer->test_finished({0, test_named("a"), outcome(Kind::Passed), std::nullopt, ""},
                                      state));
    auto finished = writer->run_finished(state);
    ASSERT_TRUE(finished);
    // The log's journal would have answered false, so true can only have come from the report.
    EXPECT_TRUE(*finished);  // the report's answer
    // A listed test goes to the report first; a result to the log first.
    EXPECT_EQ(seen, (std::vector<std::string>{"report: listed a", "log: listed a", "log: started a",
                                              "report: started a", "log: finished a",
                                              "report: finished a", "log: run finished",
                                              "report: run finished"}));
}

TEST(FanOut, TheFirstErrorStopsTheEvent) {
    std::vector<std::string> seen;
    auto log = std::make_unique<Journal>("log", seen);
    log->fail = true;
    std::vector<std::unique_ptr<runner::ReportWriter>> beside;
    beside.push_back(std::move(log));
    auto writer = runner::fan_out(std::make_unique<Journal>("report", seen), std::move(beside));
    RunState state;
    auto r =
        writer->test_finished({0, test_named("a"), outcome(Kind::Passed), std::nullopt, ""}, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(runner::display(r.error()), "log failed");
    // For a result the log comes first. Its error ends the event there, and the report never hears
    // of it.
    EXPECT_EQ(seen, (std::vector<std::string>{"log: finished a"}));
}

TEST(LogFile, CreateTruncatesAnExistingFile) {
    const std::string path = scratch_path("truncate.log");
    // The temporary stream is destroyed at the end of this statement, so the old contents are on
    // disk before create runs.
    std::ofstream(path) << "old contents\n";
    auto log = runner::LogFile::create(path);
    ASSERT_TRUE(log.ok());
    // The file is already empty before anything is written, so it is create that truncates it, not
    // the first line.
    EXPECT_EQ(read_file(path), "");
    ASSERT_TRUE(log->write_line("test a\n"));
    EXPECT_EQ(read_file(path), "test a\n");
    std::remove(path.c_str());
}

TEST(LogFile, ErrorsAreReturnedAsValues) {
    // The folders in this path do not exist, and create does not make them. The failure comes back
    // as a value with its kind and the system's own code.
    auto missing = runner::LogFile::create(scratch_path("no/such/dir/x.log"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, runner::ErrorKind::NotFound);
    EXPECT_TRUE(missing.error().os_code.has_value());

    // The skip stands here, not at the top, so the first half still runs on systems without this
    // device.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto full = runner::LogFile::create("/dev/full");
    ASSERT_TRUE(full.ok());
    // The device opens normally but refuses every write for lack of space. The error must
    // therefore come from write_line itself, which means the line is not held in a buffer until
    // the file is closed.
    auto written = full->write_line("ok a\n");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind, runner::ErrorKind::StorageFull);
}

}  // namespace
}  // namespace report_test
