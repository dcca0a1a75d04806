// The log file: "test <name>" per listed test, "<result> <name>[ <time>]"
// per finished one, each line on its way at once.
#include "runner/report/fan_out.h"
#include "runner/report/log_file.h"
#include "runner/report/time_text.h"

namespace runner {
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

class LogWriter final : public ReportWriter {
public:
    explicit LogWriter(LogFile log) : log_(std::move(log)) {}

    Result<void> test_listed(const TestDescriptor& test, std::string_view) override {
        return log_.write_line("test " + std::string(test.name) + "\n");
    }
    Result<void> test_finished(const FinishedTest& done, const RunState&) override {
        std::string line = log_word(done.test, done.outcome) + " " + std::string(done.test.name);
        if (done.exec_time) line += " <" + render_exec_time(*done.exec_time) + ">";
        line += "\n";
        return log_.write_line(line);
    }

private:
    LogFile log_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_log_writer(LogFile log) {
    return std::make_unique<LogWriter>(std::move(log));
}

}  // namespace runner
