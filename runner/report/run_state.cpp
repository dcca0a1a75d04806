// How the run state grows with each finished test, and the log line of one
// finished test.
#include <string>

#include "runner/options/time_limits.h"
#include "runner/report/report_writer.h"

namespace runner {

void RunState::update(const TestDescriptor& test, const TestOutcome& outcome,
                      std::string output) {
    using Kind = TestOutcome::Kind;
    switch (outcome.kind) {
        case Kind::Passed:
            ++passed;
            non_failures.push_back({test, std::move(output)});
            return;
        case Kind::Ignored:
            ++ignored;
            ignores.push_back({test, std::move(output)});
            return;
        case Kind::Failed:
            ++failed;
            failures.push_back({test, std::move(output)});
            return;
        case Kind::FailedWithMessage:
            // The message joins the output so the failures section shows it.
            ++failed;
            output += "note: ";
            output += outcome.message;
            failures.push_back({test, std::move(output)});
            return;
        case Kind::TimeLimitExceeded:
            ++failed;
            time_failures.push_back({test, std::move(output)});
            return;
    }
}

namespace {

// The log's result word (a colon before messages, unlike the console).
std::string log_word(const TestDescriptor& test, const TestOutcome& outcome) {
    using Kind = TestOutcome::Kind;
    switch (outcome.kind) {
        case Kind::Passed: return "ok";
        case Kind::Failed: return "failed";
        case Kind::FailedWithMessage: return "failed: " + outcome.message;
        case Kind::Ignored:
            if (test.has_ignore_message) return "ignored: " + std::string(test.ignore_message);
            return "ignored";
        case Kind::TimeLimitExceeded: return "failed (time limit exceeded)";
    }
    return "failed";
}

}  // namespace

Result<void> RunState::write_log_result(const TestDescriptor& test, const TestOutcome& outcome,
                                        const std::optional<Duration>& exec_time) {
    if (!log_file) return {};
    std::string line = log_word(test, outcome) + " " + std::string(test.name);
    if (exec_time) line += " <" + render_exec_time(*exec_time) + ">";
    line += "\n";
    return log_file->write_line(line);
}

}  // namespace runner
