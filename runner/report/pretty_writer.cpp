// The pretty console report: one line per test and a summary with the
// captured outputs of the tests that need them.
#include <string>

#include "runner/options/time_limits.h"
#include "runner/report/console_common.h"
#include "runner/report/report_writer.h"
#include "runner/report/time_text.h"

namespace runner {
namespace {

using namespace console;

// Adds an "s" for every count but one: 0 gives "0 tests", 1 gives "1 test".
std::string count_phrase(uint64_t count, std::string_view noun) {
    std::string phrase = std::to_string(count) + " " + std::string(noun);
    if (count != 1) phrase += "s";
    return phrase;
}

// Writes each test's line in pieces: head, result word, optional time, newline. The head comes
// from test_started in a single-threaded run and from test_finished in a parallel one; both look
// at settings_.multithreaded, and the two checks must stay opposite or the head appears twice or
// not at all.
class PrettyWriter final : public ReportWriter {
public:
    PrettyWriter(ColorTerminal& out, const WriterSettings& settings)
        : out_(out), settings_(settings) {}

    Result<void> test_listed(const TestDescriptor& test, std::string_view kind_word) override {
        return write_text(out_, listed_line(test, kind_word));
    }

    Result<void> listing_finished(const ListingState& state) override {
        std::string text;
        // The blank line sets the totals off from the listed tests; an empty listing has none and
        // prints only "0 tests, 0 benchmarks".
        if (state.tests != 0 || state.benchmarks != 0) text += "\n";
        text += count_phrase(state.tests, "test") + ", " +
                count_phrase(state.benchmarks, "benchmark") + "\n";
        return write_text(out_, text);
    }

    Result<void> run_started(uint64_t test_count, std::optional<uint64_t> seed) override {
        return write_text(out_, run_started_line(test_count, seed));
    }

    Result<void> test_started(const TestDescriptor& test) override {
        // Single-threaded, the line's head shows while the test runs.
        if (settings_.multithreaded) return {};
        return write_head(test);
    }

    Result<void> test_running_long(const TestDescriptor& test) override {
        return write_text(out_, running_long_line(test));
    }

    Result<void> test_finished(const FinishedTest& done, const RunState&) override {
        if (settings_.multithreaded) {
            // Heads written at the start of parallel tests would run into each other, so here the
            // whole line is written from one event.
            if (auto r = write_head(done.test); !r) return r;
        }
        if (auto r = write_result_word(done.test, done.outcome); !r) return r;
        if (done.exec_time) {
            if (auto r = write_time(done.test, *done.exec_time); !r) return r;
        }
        return write_text(out_, "\n");
    }

    // Sections are added in the order successes, failures, time-limit failures, all through the
    // same text, which write_result_line receives last.
    Result<bool> run_finished(const RunState& state) override {
        const bool visible = settings_.controls_visible;
        std::string text;
        auto add = [&](std::string_view title, const std::vector<ReportedTest>& entries) {
            return add_section(out_, text, title, entries, visible);
        };
        if (settings_.show_output) {
            if (auto r = add("successes", state.non_failures); !r) return r.error();
        }
        // failed counts the entries of both failure lists, so either list may be empty here: two
        // time-limit failures alone give failed == 2 with failures empty, and only the second
        // section is added.
        if (state.failed != 0) {
            if (!state.failures.empty()) {
                if (auto r = add("failures", state.failures); !r) return r.error();
            }
            if (!state.time_failures.empty()) {
                if (auto r = add("failures (time limit exceeded)", state.time_failures); !r) {
                    return r.error();
                }
            }
        }
        // text is moved away here, so sections have to be added before this call.
        return write_result_line(out_, std::move(text), state);
    }

private:
    // Held by reference: the terminal must outlive this writer.
    ColorTerminal& out_;
    // A copy, since make_report builds its settings in a local that is gone once the writer is in
    // use.
    WriterSettings settings_;

    // Leaves the line open, with the trailing space ready for the result word.
    Result<void> write_head(const TestDescriptor& test) {
        return write_text(out_, "test " + std::string(test.name) + " ... ");
    }

    // Both plain failure kinds print the same word; the message still reaches the reader, since
    // RunState::update adds it to the output shown in the failures section.
    Result<void> write_result_word(const TestDescriptor& test, const TestOutcome& outcome) {
        switch (outcome.kind) {
            case TestOutcome::Kind::Passed: return write_colored(out_, "ok", kGreen);
            case TestOutcome::Kind::Failed:
            case TestOutcome::Kind::FailedWithMessage: return write_colored(out_, "FAILED", kRed);
            case TestOutcome::Kind::Ignored:
                if (test.has_ignore_message) {
                    return write_colored(out_, "ignored, " + std::string(test.ignore_message),
                                         kYellow);
                }
                return write_colored(out_, "ignored", kYellow);
            case TestOutcome::Kind::TimeLimitExceeded:
                return write_colored(out_, "FAILED (time limit exceeded)", kRed);
        }
        return {};
    }

    // " <time>", coloured by how the time compares with the test's limits.
    Result<void> write_time(const TestDescriptor& test, Duration exec_time) {
        const std::string fragment = " <" + render_exec_time(exec_time) + ">";
        // Without limits, or with a time classed Normal, control reaches the uncoloured write at
        // the end.
        if (settings_.time_limits) {
            switch (classify_time(*settings_.time_limits, test.kind, exec_time)) {
                case TimeClass::Critical: return write_colored(out_, fragment, kRed);
                case TimeClass::Warn: return write_colored(out_, fragment, kYellow);
                case TimeClass::Normal: break;
            }
        }
        return write_text(out_, fragment);
    }
};

}  // namespace

std::unique_ptr<ReportWriter> make_pretty_writer(ColorTerminal& out,
                                                 const WriterSettings& settings) {
    return std::make_unique<PrettyWriter>(out, settings);
}

}  // namespace runner
