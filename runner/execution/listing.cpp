#include "runner/execution/listing.h"

#include "runner/execution/selection.h"
#include "runner/platform/platform.h"
#include "runner/report/fan_out.h"
#include "runner/report/log_file.h"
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
    // JUnit has no listing of its own: the pretty one stands in.
    ReportStyle style = options.format == ReportStyle::Junit ? ReportStyle::Pretty : options.format;
    WriterSettings settings;  // listing never uses colour
    std::vector<std::unique_ptr<ReportWriter>> beside;
    if (options.log_file) {
        Result<LogFile> log = LogFile::create(*options.log_file);
        if (!log) return io_error(log.error());
        beside.push_back(make_log_writer(std::move(log.value())));
    }
    std::unique_ptr<ReportWriter> writer =
        fan_out(make_writer(style, *out, settings), std::move(beside));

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
