// The run state's update rule, the log lines of finished tests and the log
// file's errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "console_fixture.h"

namespace report_test {
namespace {

using Kind = TestOutcome::Kind;
using runner::ReportedTest;
using runner::RunState;

std::string scratch_path(const std::string& name) {
    return testing::TempDir() + "gv_report_" + std::to_string(getpid()) + "_" + name;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(RunStateUpdate, EachOutcomeCountsOnceAndLandsInItsList) {
    enum List { NonFailures, Ignores, Failures, TimeFailures };
    struct Case {
        TestOutcome result;
        uint64_t RunState::*counter;
        List list;
        std::string stored;
    };
    const Case cases[] = {
        {outcome(Kind::Passed), &RunState::passed, NonFailures, "out"},
        {outcome(Kind::Ignored), &RunState::ignored, Ignores, "out"},
        {outcome(Kind::Failed), &RunState::failed, Failures, "out"},
        {outcome(Kind::FailedWithMessage, "msg"), &RunState::failed, Failures, "outnote: msg"},
        {outcome(Kind::TimeLimitExceeded), &RunState::failed, TimeFailures, "out"},
    };
    for (const auto& c : cases) {
        RunState state;
        state.update(test_named("x"), c.result, "out");
        const std::vector<ReportedTest>* lists[] = {&state.non_failures, &state.ignores,
                                                    &state.failures, &state.time_failures};
        for (int l = 0; l < 4; ++l) {
            EXPECT_EQ(lists[l]->size(), l == c.list ? 1u : 0u) << c.stored << " list " << l;
        }
        ASSERT_EQ(lists[c.list]->size(), 1u);
        EXPECT_EQ(lists[c.list]->front().test.name, "x");
        EXPECT_EQ(lists[c.list]->front().output, c.stored);
        EXPECT_EQ(state.passed + state.failed + state.ignored + state.measured, 1u);
        EXPECT_EQ(state.*c.counter, 1u);
    }
}

TEST(RunStateUpdate, FailedWithMessageNoteFollowsEmptyOutputToo) {
    RunState state;
    state.update(test_named("a"), outcome(Kind::FailedWithMessage, "first"), "");
    state.update(test_named("b"), outcome(Kind::FailedWithMessage, "second"), "line\n");
    ASSERT_EQ(state.failures.size(), 2u);
    EXPECT_EQ(state.failures[0].output, "note: first");
    EXPECT_EQ(state.failures[1].output, "line\nnote: second");
    EXPECT_EQ(state.failed, 2u);
}

TEST(RunStateLog, OneLinePerFinishedTest) {
    struct Case {
        TestDescriptor test;
        TestOutcome result;
        std::optional<Duration> time;
        std::string line;
    };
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
    state.log_file = *created;
    std::string expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(state.write_log_result(c.test, c.result, c.time));
        expected += c.line;
        // Each line reaches the file at once.
        EXPECT_EQ(read_file(path), expected);
    }
    std::remove(path.c_str());
}

TEST(RunStateLog, WithoutLogFileNothingIsWritten) {
    RunState state;
    EXPECT_TRUE(state.write_log_result(test_named("a"), outcome(Kind::Passed), std::nullopt));
}

TEST(LogFile, CreateTruncatesAnExistingFile) {
    const std::string path = scratch_path("truncate.log");
    std::ofstream(path) << "old contents\n";
    auto log = runner::LogFile::create(path);
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(read_file(path), "");
    ASSERT_TRUE(log->write_line("test a\n"));
    EXPECT_EQ(read_file(path), "test a\n");
    std::remove(path.c_str());
}

TEST(LogFile, ErrorsAreReturnedAsValues) {
    auto missing = runner::LogFile::create(scratch_path("no/such/dir/x.log"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, runner::ErrorKind::NotFound);
    EXPECT_TRUE(missing.error().os_code.has_value());

    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto full = runner::LogFile::create("/dev/full");
    ASSERT_TRUE(full.ok());
    auto written = full->write_line("ok a\n");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind, runner::ErrorKind::StorageFull);
}

}  // namespace
}  // namespace report_test
