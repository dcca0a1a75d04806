/*
 * Turns the run options into one writer: the chosen style on the console, fanned out with the log
 * and JUnit file writers asked for. Settings are filled in first, since the console and JUnit
 * writers take them when made. The log file is created here, so its failure ends the call before
 * any writer exists, while the JUnit path is first opened at run_started.
 */
#include "runner/report/make_report.h"

#include <utility>
#include <vector>

#include "runner/platform/console.h"
#include "runner/report/fan_out.h"
#include "runner/report/log_file.h"

namespace runner {
namespace {

std::unique_ptr<ReportWriter> make_writer(ReportStyle style, ColorTerminal& out,
                                          const WriterSettings& settings) {
    switch (style) {
        case ReportStyle::Pretty: return make_pretty_writer(out, settings);
        case ReportStyle::Terse: return make_terse_writer(out, settings);
        case ReportStyle::Json: return make_json_writer(out, settings);
        case ReportStyle::Junit: return make_junit_writer(out, settings);
    }
    // A style value that matches no case still gets a usable writer.
    return make_pretty_writer(out, settings);
}

}  // namespace

Result<std::unique_ptr<ReportWriter>> make_report(const RunOptions& options, ColorTerminal& out,
                                                  uint64_t thread_count) {
    WriterSettings settings;
    settings.multithreaded = thread_count > 1;
    settings.show_output = options.show_output;
    settings.time_limits = options.time_limits;
    settings.controls_visible = platform::stdout_is_terminal();
    settings.program = options.program;
    std::vector<std::unique_ptr<ReportWriter>> beside;
    if (options.log_file) {
        Result<LogFile> log = LogFile::create(*options.log_file);
        if (!log) return log.error();
        beside.push_back(make_log_writer(std::move(log.value())));
    }
    ReportStyle style = options.format;
    // A listing ignores junit_file, so a report already at that path stays untouched.
    if (options.list) {
        if (style == ReportStyle::Junit) style = ReportStyle::Pretty;
    } else if (options.junit_file) {
        beside.push_back(make_junit_file_writer(*options.junit_file, settings));
    }
    return fan_out(make_writer(style, out, settings), std::move(beside));
}

}  // namespace runner
