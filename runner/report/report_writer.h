// What passes between the runner and the report styles: outcomes, finished
// tests, the run and listing state, and the ReportWriter interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/duration.h"
#include "runner/options/options.h"
#include "runner/result.h"
#include "runner/terminal/terminal.h"
#include "runner/test_descriptor.h"

namespace runner {

struct TestOutcome {
    enum class Kind { Passed, Failed, FailedWithMessage, Ignored, TimeLimitExceeded };
    Kind kind = Kind::Passed;
    std::string message;  // FailedWithMessage only

    bool is_failure() const {
        return kind == Kind::Failed || kind == Kind::FailedWithMessage ||
               kind == Kind::TimeLimitExceeded;
    }
};

// What the failure reporter said of a failed test: the head of its report
// ("thread 'name' panicked at file:line:col:") and the message, kept to its
// first kFailureTextKept bytes (a message can be hundreds of megabytes; the
// console shows it whole from the captured output), with its whole size.
inline constexpr size_t kFailureTextKept = 256 * 1024;
struct FailureText {
    std::string head;
    std::string message;
    size_t message_size = 0;
};

struct FinishedTest {
    uint64_t id = 0;
    TestDescriptor test;
    TestOutcome outcome;
    // Present when the run measures times (--report-time, --ensure-time).
    std::optional<Duration> exec_time;
    std::string captured_output;
    // How long the test ran, always measured (zero for a test that did not run).
    Duration elapsed = {};
    // The reported failure, when the test raised one.
    std::optional<FailureText> failure = {};
};

struct ReportedTest {
    uint64_t id = 0;  // the FinishedTest's id: which test of the run it is
    TestDescriptor test;
    std::string output;
};

// A test still running this long after its start is announced once
// (parallel runs only), in words that name the same number.
inline constexpr uint64_t kLongRunningSeconds = 60;

// Counts and the outcome lists the summary shows; updated in one place,
// once per finished test, after every writer has seen it.
struct RunState {
    uint64_t total = 0;
    uint64_t passed = 0;
    uint64_t failed = 0;
    uint64_t ignored = 0;
    uint64_t measured = 0;
    uint64_t filtered_out = 0;
    std::optional<Duration> run_time;
    std::vector<ReportedTest> failures;
    std::vector<ReportedTest> non_failures;
    std::vector<ReportedTest> ignores;
    std::vector<ReportedTest> time_failures;

    // Counts the result and keeps its output (moved, never copied) with its
    // test's id in list_for(its outcome): a writer that needs the output at
    // the end of the run finds it there by that id rather than keep a copy.
    void update(FinishedTest done);
    std::vector<ReportedTest>& list_for(TestOutcome::Kind kind);
    const std::vector<ReportedTest>& list_for(TestOutcome::Kind kind) const;
};

struct ListingState {
    uint64_t tests = 0;
    uint64_t benchmarks = 0;
    uint64_t ignored = 0;
};

// The events of a listing and of a run, in the order the runner sends
// them, from its main thread only. A style implements what it shows.
class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    virtual Result<void> listing_started() { return {}; }
    virtual Result<void> test_listed(const TestDescriptor&, std::string_view /*kind_word*/) {
        return {};
    }
    virtual Result<void> listing_finished(const ListingState&) { return {}; }
    virtual Result<void> run_started(uint64_t /*test_count*/, std::optional<uint64_t> /*seed*/) {
        return {};
    }
    // The selected tests in the order they are started (after a shuffle):
    // a FinishedTest's id is its place here. Sent once, after run_started.
    virtual Result<void> tests_selected(std::span<const TestDescriptor>) { return {}; }
    virtual Result<void> test_started(const TestDescriptor&) { return {}; }
    virtual Result<void> test_running_long(const TestDescriptor&) { return {}; }
    // The state does not count this test yet.
    virtual Result<void> test_finished(const FinishedTest&, const RunState&) { return {}; }
    // Ok(true) when the run succeeded (no failure).
    virtual Result<bool> run_finished(const RunState& state) { return state.failed == 0; }
};

// How a report is written. Colour is the terminal's to give: a writer
// always asks it for colour, and a plain terminal writes none.
struct WriterSettings {
    bool multithreaded = false;
    // The outputs of passing tests are shown too.
    bool show_output = false;
    std::optional<TimeLimits> time_limits;
    // The console report goes to a terminal: control characters in captured
    // output are written visibly (the machine-readable styles ignore this).
    bool controls_visible = false;
    // The program's path as it was started (the JUnit file names its suite
    // after it).
    std::string program;
};

std::unique_ptr<ReportWriter> make_pretty_writer(ColorTerminal& out,
                                                 const WriterSettings& settings);
std::unique_ptr<ReportWriter> make_terse_writer(ColorTerminal& out, const WriterSettings& settings);
std::unique_ptr<ReportWriter> make_json_writer(ColorTerminal& out, const WriterSettings& settings);
std::unique_ptr<ReportWriter> make_junit_writer(ColorTerminal& out, const WriterSettings& settings);
// The JUnit document handed to write a piece at a time (the file beside the
// console report takes it this way).
using JunitPieceWriter = std::function<Result<void>(std::string_view piece)>;
std::unique_ptr<ReportWriter> make_junit_writer(JunitPieceWriter write,
                                                const WriterSettings& settings);
// The JUnit document of the file beside the console report, for the
// programs that read such files (runner/report/junit_document.cpp).
std::unique_ptr<ReportWriter> make_junit_document_writer(JunitPieceWriter write,
                                                         const WriterSettings& settings);

}  // namespace runner
