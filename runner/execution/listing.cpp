#include "runner/execution/listing.h"

#include "runner/execution/selection.h"
#include "runner/platform/platform.h"
#include "runner/terminal/terminal.h"

namespace runner {

int io_error(const Error& error) {
    (void)platform::write_stderr("error: io error when listing tests: " + describe(error) + "\n");
    return kFailureStatus;
}

std::unique_ptr<ReportWriter> make_writer(ReportStyle style, ColorTerminal& out,
                                          const WriterSettings& settings) {
    switch (style) {
        case ReportStyle::Pretty: return make_pretty_writer(out, settings);
        case ReportStyle::Terse: return make_terse_writer(out, settings);
        case ReportStyle::Json: return make_json_writer(out, settings);
        case ReportStyle::Junit: return make_junit_writer(out, settings);
    }
    return make_pretty_writer(out, settings);
}

int run_listing(std::span<const TestDescriptor> table, const RunOptions& options) {
    // Never coloured: no terminal description to read.
    auto out = std::make_unique<ColorTerminal>(ColorTerminal::plain());
    ReportStyle style = options.format == ReportStyle::Junit ? ReportStyle::Pretty : options.format;
    WriterSettings settings;  // listing never uses colour
    settings.show_output = options.show_output;
    std::unique_ptr<ReportWriter> writer = make_writer(style, *out, settings);

    ListingState state;
    if (options.log_file) {
        Result<LogFile> log = LogFile::create(*options.log_file);
        if (!log) return io_error(log.error());
        state.log_file = std::move(log.value());
    }
    if (auto r = writer->listing_started(); !r) return io_error(r.error());
    for (const TestDescriptor& test : select_tests(table, options).tests) {
        ++state.tests;
        if (test.ignore) ++state.ignored;
        if (auto r = writer->test_listed(test, "test"); !r) return io_error(r.error());
        if (state.log_file) {
            if (auto r = state.log_file->write_line("test " + std::string(test.name) + "\n"); !r) {
                return io_error(r.error());
            }
        }
    }
    if (auto r = writer->listing_finished(state); !r) return io_error(r.error());
    return 0;
}

}  // namespace runner
