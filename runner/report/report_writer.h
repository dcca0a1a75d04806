// What passes between the runner and the report styles: outcomes, finished
// tests, the run and listing state, and the ReportWriter interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/duration.h"
#include "runner/options/options.h"
#include "runner/report/log_file.h"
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

struct FinishedTest {
    uint64_t id = 0;
    TestDescriptor test;
    TestOutcome outcome;
    std::optional<Duration> exec_time;
    std::string captured_output;
};

struct ReportedTest {
    TestDescriptor test;
    std::string output;
};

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
    bool show_output = false;
    std::optional<LogFile> log_file;

    // Counts the result and stores its output (called after test_finished).
    void update(const TestDescriptor& test, const TestOutcome& outcome, std::string output);
    // The log line of one finished test (written before test_finished).
    Result<void> write_log_result(const TestDescriptor& test, const TestOutcome& outcome,
                                  const std::optional<Duration>& exec_time);
};

struct ListingState {
    uint64_t tests = 0;
    uint64_t benchmarks = 0;
    uint64_t ignored = 0;
    std::optional<LogFile> log_file;
};

// The report styles implement these nine operations; the runner calls them
// from its main thread only, in this order of the table.
class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    virtual Result<void> listing_started() = 0;
    virtual Result<void> test_listed(const TestDescriptor& test, std::string_view kind_word) = 0;
    virtual Result<void> listing_finished(const ListingState& state) = 0;
    virtual Result<void> run_started(uint64_t test_count, std::optional<uint64_t> shuffle_seed) = 0;
    virtual Result<void> test_started(const TestDescriptor& test) = 0;
    virtual Result<void> test_running_long(const TestDescriptor& test) = 0;
    virtual Result<void> test_finished(const TestDescriptor& test, const TestOutcome& outcome,
                                       const std::optional<Duration>& exec_time,
                                       std::string_view captured_output,
                                       const RunState& state) = 0;
    // Ok(true) when the run succeeded (no failure).
    virtual Result<bool> run_finished(const RunState& state) = 0;
    virtual Result<void> merged_examples_timed(double total_secs, double compile_secs) = 0;
};

struct WriterSettings {
    bool use_color = false;
    bool multithreaded = false;
    bool show_output = false;
    std::optional<TimeLimits> time_limits;
    // The console report goes to a terminal: control characters in captured
    // output are written visibly (the machine-readable styles ignore this).
    bool controls_visible = false;
};

std::unique_ptr<ReportWriter> make_pretty_writer(ColorTerminal& out, const WriterSettings& settings);
std::unique_ptr<ReportWriter> make_terse_writer(ColorTerminal& out, const WriterSettings& settings);
std::unique_ptr<ReportWriter> make_json_writer(ColorTerminal& out, const WriterSettings& settings);
std::unique_ptr<ReportWriter> make_junit_writer(ColorTerminal& out, const WriterSettings& settings);

}  // namespace runner
