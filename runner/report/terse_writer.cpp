// The terse console report: one character per passing or ignored test, a
// progress mark at the end of each full line, a line per failure.
#include <string>

#include "runner/report/console_common.h"
#include "runner/report/report_writer.h"

namespace runner {
namespace {

using namespace console;

// Result characters on one full progress line.
constexpr uint64_t kLineWidth = 87;

// Keeps two counters: test_count_ over the whole run and test_column_ for the result characters on
// the open line. A passed or ignored test adds to both; a failure adds only to test_count_, as it
// takes a line of its own. A progress mark ends the open line and sets the column back to zero.
class TerseWriter final : public ReportWriter {
public:
    TerseWriter(ColorTerminal& out, const WriterSettings& settings)
        : out_(out), settings_(settings) {}

    Result<void> test_listed(const TestDescriptor& test, std::string_view kind_word) override {
        return write_text(out_, listed_line(test, kind_word));
    }

    Result<void> run_started(uint64_t test_count, std::optional<uint64_t> seed) override {
        // Kept for the right-hand number of the progress marks and for the single-test case in
        // run_finished, so run_started must come before the first test finishes.
        total_test_count_ = test_count;
        return write_text(out_, run_started_line(test_count, seed));
    }

    Result<void> test_running_long(const TestDescriptor& test) override {
        return write_text(out_, running_long_line(test));
    }

    Result<void> test_finished(const FinishedTest& done, const RunState&) override {
        const TestOutcome& outcome = done.outcome;
        if (outcome.kind == TestOutcome::Kind::Passed ||
            outcome.kind == TestOutcome::Kind::Ignored) {
            const bool passed = outcome.kind == TestOutcome::Kind::Passed;
            if (auto r = write_colored(out_, passed ? "." : "i", passed ? kGreen : kYellow); !r) {
                return r;
            }
            // Counted before the mark is written, so that the mark includes this test.
            ++test_count_;
            ++test_column_;
            // True at column 87: the 87th character brings the mark, such as " 87/200", and the
            // next test starts at column 0.
            if (test_column_ % (kLineWidth + 1) == kLineWidth) return write_progress_mark();
            return {};
        }
        // A failure gets a line of its own, after closing a line in progress.
        if (test_column_ != 0) {
            // Runs before this failure is counted: after 5 passes in a run of 10 the open line
            // ends with " 5/10", then the failure becomes the sixth. Right after a full line the
            // column is 0, so no second mark is written.
            if (auto r = write_progress_mark(); !r) return r;
        }
        ++test_count_;
        if (auto r = write_text(out_, std::string(done.test.name) + " --- "); !r) return r;
        if (auto r = write_colored(out_, "FAILED", kRed); !r) return r;
        return write_text(out_, "\n");
    }

    Result<bool> run_finished(const RunState& state) override {
        const bool visible = settings_.controls_visible;
        std::string text;
        if (settings_.show_output) {
            if (auto r = add_section(out_, text, "successes", state.non_failures, visible); !r) {
                return r.error();
            }
        }
        // Time-limit failures are counted in the result line but not listed.
        if (state.failed != 0) {
            if (auto r = add_section(out_, text, "failures", state.failures, visible); !r) {
                return r.error();
            }
        }
        auto result = write_result_line(out_, std::move(text), state);
        // This tests for a write error only; a run with failures gives an ok result holding false
        // and goes on.
        if (!result) return result;

        // A lone ignored test has shown just "i" so far, so its reason is written out here, after
        // the result line.
        if (total_test_count_ == 1 && state.ignores.size() == 1 &&
            state.ignores.front().test.has_ignore_message) {
            const TestDescriptor& test = state.ignores.front().test;
            if (auto r = write_text(out_, "test: " + std::string(test.name) + ", ignore_message: " +
                                              std::string(test.ignore_message) + "\n\n");
                !r) {
                return r.error();
            }
        }
        return result;
    }

private:
    // Referenced, not owned: the terminal must outlive the writer.
    ColorTerminal& out_;
    WriterSettings settings_;
    uint64_t test_count_ = 0;
    uint64_t test_column_ = 0;
    uint64_t total_test_count_ = 0;

    Result<void> write_progress_mark() {
        test_column_ = 0;
        return write_text(out_, " " + std::to_string(test_count_) + "/" +
                                    std::to_string(total_test_count_) + "\n");
    }
};

}  // namespace

std::unique_ptr<ReportWriter> make_terse_writer(ColorTerminal& out,
                                                const WriterSettings& settings) {
    return std::make_unique<TerseWriter>(out, settings);
}

}  // namespace runner
