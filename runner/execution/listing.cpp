#include "runner/execution/listing.h"

#include "runner/execution/selection.h"
#include "runner/platform/console.h"
#include "runner/report/make_report.h"
#include "runner/terminal/terminal.h"

namespace runner {

int io_error(const Error& error) {
    (void)platform::write_stderr("error: io error when listing tests: " + describe(error) + "\n");
    return kFailureStatus;
}

int run_listing(std::span<const TestDescriptor> table, const RunOptions& options) {
    // Never coloured: no terminal description to read. Without a log file
    // the listing is gathered and written in one piece; with one, each line
    // goes to standard output before its log line, as the writers make them,
    // so that a log that cannot be written stops the listing after the line.
    std::string text;
    std::string* gathered = options.log_file ? nullptr : &text;
    auto out = std::make_unique<ColorTerminal>(ColorTerminal::plain(gathered));
    Result<std::unique_ptr<ReportWriter>> report = make_report(options, *out);
    if (!report) return io_error(report.error());
    std::unique_ptr<ReportWriter> writer = std::move(report.value());

    ListingState state;
    if (auto r = writer->listing_started(); !r) return io_error(r.error());
    for (const TestDescriptor& test : select_tests(table, options).tests) {
        ++state.tests;
        if (test.ignore) ++state.ignored;
        if (auto r = writer->test_listed(test, "test"); !r) return io_error(r.error());
    }
    if (auto r = writer->listing_finished(state); !r) return io_error(r.error());
    if (gathered) {
        if (auto r = platform::write_stdout(text); !r) return io_error(r.error());
    }
    return 0;
}

}  // namespace runner
