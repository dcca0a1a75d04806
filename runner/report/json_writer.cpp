// The JSON event stream: one object per operation, one line each, written
// with a single write so that an event never interleaves with other output.
// Only a finished test's event with a captured output of a mebibyte or more
// goes out in pieces of about that size (with the output captured, no test
// writes to standard output meanwhile), so that it is never held whole.
#include <string>
#include <utility>

#include "runner/report/report_writer.h"
#include "runner/text/text.h"

namespace runner {
namespace {

// One event line: "{ " + "\"key\": value" joined by ", " + " }\n".
class EventLine {
public:
    EventLine() = default;
    // A long string makes the text so far go to flush, a piece at a time.
    explicit EventLine(TextFlush flush) : flush_(std::move(flush)) {}

    EventLine& raw(std::string_view key, std::string_view value) {
        start(key);
        text_ += value;
        return *this;
    }
    // Strings are made valid UTF-8 first (a no-op for valid text), so that
    // any bytes, including captured output, give a well-formed JSON string.
    EventLine& str(std::string_view key, std::string_view value) {
        start(key);
        text_ += '"';
        append_json_string(text_, value, flush_);
        text_ += '"';
        return *this;
    }
    EventLine& count(std::string_view key, uint64_t value) {
        return raw(key, std::to_string(value));
    }
    EventLine& flag(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
    EventLine& seconds(std::string_view key, const Duration& d) {
        return raw(key, shortest_decimal(d.as_secs_f64()));
    }
    // The rest of the line.
    std::string& done() {
        text_ += " }\n";
        return text_;
    }

private:
    void start(std::string_view key) {
        if (!first_) text_ += ", ";
        first_ = false;
        text_ += '"';
        text_ += key;
        text_ += "\": ";
    }

    std::string text_ = "{ ";
    bool first_ = true;
    TextFlush flush_;
};

class JsonReportWriter final : public ReportWriter {
public:
    JsonReportWriter(ColorTerminal& out, bool show_output) : out_(out), show_output_(show_output) {}

    Result<void> listing_started() override {
        return emit(EventLine().str("type", "suite").str("event", "discovery"));
    }

    Result<void> test_listed(const TestDescriptor& test, std::string_view kind_word) override {
        return emit(EventLine()
                        .str("type", kind_word)
                        .str("event", "discovered")
                        .str("name", test.name)
                        .flag("ignore", test.ignore)
                        .str("ignore_message", test.has_ignore_message ? test.ignore_message : "")
                        .str("source_path", test.source_path)
                        .count("start_line", test.start_line)
                        .count("start_col", test.start_col)
                        .count("end_line", test.end_line)
                        .count("end_col", test.end_col));
    }

    Result<void> listing_finished(const ListingState& state) override {
        return emit(EventLine()
                        .str("type", "suite")
                        .str("event", "completed")
                        .count("tests", state.tests)
                        .count("benchmarks", state.benchmarks)
                        .count("total", state.tests + state.benchmarks)
                        .count("ignored", state.ignored));
    }

    Result<void> run_started(uint64_t test_count, std::optional<uint64_t> shuffle_seed) override {
        EventLine line;
        line.str("type", "suite").str("event", "started").count("test_count", test_count);
        if (shuffle_seed) line.count("shuffle_seed", *shuffle_seed);
        return emit(line);
    }

    Result<void> test_started(const TestDescriptor& test) override {
        return emit(EventLine().str("type", "test").str("event", "started").str("name", test.name));
    }

    Result<void> test_running_long(const TestDescriptor& test) override {
        return emit(EventLine().str("type", "test").str("event", "timeout").str("name", test.name));
    }

    Result<void> test_finished(const FinishedTest& done, const RunState&) override {
        using K = TestOutcome::Kind;
        const TestDescriptor& test = done.test;
        const TestOutcome& outcome = done.outcome;
        const std::string& captured_output = done.captured_output;
        const std::optional<Duration>& exec_time = done.exec_time;
        Result<void> written;
        EventLine line([&](std::string& text) {
            if (written) written = out_.write(text);
            text.clear();
        });
        line.str("type", "test").str("name", test.name).str("event", event_word(outcome.kind));
        if (exec_time) line.seconds("exec_time", *exec_time);
        bool shown = !captured_output.empty() && (outcome.kind != K::Passed || show_output_);
        if (shown) line.str("stdout", captured_output);
        switch (outcome.kind) {
            case K::FailedWithMessage: line.str("message", outcome.message); break;
            case K::TimeLimitExceeded: line.str("reason", "time limit exceeded"); break;
            case K::Ignored:
                if (test.has_ignore_message) line.str("message", test.ignore_message);
                break;
            case K::Passed:
            case K::Failed: break;
        }
        if (!written) return written;
        return emit(line);
    }

    Result<bool> run_finished(const RunState& state) override {
        EventLine line;
        line.str("type", "suite")
            .str("event", state.failed == 0 ? "ok" : "failed")
            .count("passed", state.passed)
            .count("failed", state.failed)
            .count("ignored", state.ignored)
            .count("measured", state.measured)
            .count("filtered_out", state.filtered_out);
        if (state.run_time) line.seconds("exec_time", *state.run_time);
        if (auto r = emit(line); !r) return r.error();
        return state.failed == 0;
    }

private:
    static std::string_view event_word(TestOutcome::Kind kind) {
        switch (kind) {
            case TestOutcome::Kind::Passed: return "ok";
            case TestOutcome::Kind::Ignored: return "ignored";
            default: return "failed";
        }
    }

    Result<void> emit(EventLine& line) { return out_.write(line.done()); }

    ColorTerminal& out_;
    bool show_output_ = false;
};

}  // namespace

std::unique_ptr<ReportWriter> make_json_writer(ColorTerminal& out, const WriterSettings& settings) {
    return std::make_unique<JsonReportWriter>(out, settings.show_output);
}

}  // namespace runner
