#include "runner/execution/run.h"

#include <chrono>
#include <exception>
#include <vector>

#include "runner/execution/execute.h"
#include "runner/execution/listing.h"
#include "runner/execution/selection.h"
#include "runner/failure/capture.h"
#include "runner/failure/failure.h"
#include "runner/options/options.h"
#include "runner/platform/platform.h"
#include "runner/report/report_writer.h"
#include "runner/terminal/terminal.h"

namespace runner {
namespace {

// A failure that cannot be caught: the test's captured output goes out
// first, then the failure message, then the process ends abnormally.
[[noreturn]] void on_terminate() {
    if (const CaptureSink& sink = current_capture()) {
        std::string captured = sink->copy();
        set_capture(nullptr);
        write_runner_output(captured, false);
    }
    std::string message = "the test ended with an uncaught failure that aborts the process";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const TestFailure& f) {
            message = f.message;
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
    }
    report_failure(message, SourcePos::from(std::source_location::current()));
    std::abort();
}

int run_tests(std::span<const TestDescriptor> table, const RunOptions& options) {
    // Without capture there is nothing to write first, but the failure
    // message keeps its usual form.
    std::set_terminate(on_terminate);

    std::unique_ptr<ColorTerminal> out = open_terminal();
    WriterSettings settings;
    settings.use_color = use_color(options);
    settings.multithreaded = effective_thread_count(options) > 1;
    settings.show_output = options.show_output;
    settings.time_limits = options.time_limits;
    settings.controls_visible = platform::stdout_is_terminal();
    std::unique_ptr<ReportWriter> writer = make_writer(options.format, *out, settings);

    RunState state;
    state.show_output = options.show_output;
    if (options.log_file) {
        Result<LogFile> log = LogFile::create(*options.log_file);
        if (!log) return io_error(log.error());
        state.log_file = std::move(log.value());
    }

    auto started = std::chrono::steady_clock::now();
    Selection selection = select_tests(table, options);
    state.filtered_out = selection.filtered_out;
    state.total = selection.tests.size();

    std::optional<uint64_t> seed = options.shuffle_seed;
    if (!seed && options.shuffle) {
        seed = platform::system_time_ns();
        if (!seed) internal_failure("Failed to get system time: the clock is before 1970");
    }
    if (auto r = writer->run_started(selection.tests.size(), seed); !r) return io_error(r.error());
    if (seed) shuffle_tests(selection.tests, *seed);

    const uint64_t selected = selection.tests.size();
    Result<ExecutionEnd> end = execute_tests(std::move(selection.tests), options,
                                             effective_thread_count(options), *writer, state);
    if (!end) {
        int status = io_error(end.error());
        platform::exit_process(status);  // test threads may still be running
    }
    state.run_time = Duration::from_chrono(std::chrono::steady_clock::now() - started);

    if (!options.fail_fast &&
        state.passed + state.failed + state.ignored + state.measured != selected) {
        internal_failure("the number of reported results (" +
                         std::to_string(state.passed + state.failed + state.ignored + state.measured) +
                         ") differs from the number of selected tests (" + std::to_string(selected) + ")");
    }
    Result<bool> success = writer->run_finished(state);
    if (!success) {
        int status = io_error(success.error());
        if (end->abandoned_threads) platform::exit_process(status);
        return status;
    }
    std::set_terminate(nullptr);
    int status = *success ? 0 : kFailureStatus;
    if (end->abandoned_threads) platform::exit_process(status);
    return status;
}

}  // namespace

int run_main(std::span<const TestDescriptor> table, const std::vector<std::string>& args) {
    for (const TestDescriptor& test : table) {
        if (!test.test_fn) {
            internal_failure("non-static test entry point in the test table: " + std::string(test.name));
        }
    }
    install_stream_capture();
    platform::ignore_broken_pipe();

    ParseOutcome parsed = parse_command_line(args);
    switch (parsed.kind) {
        case ParseOutcome::Kind::HelpShown: return 0;
        case ParseOutcome::Kind::Refused:
            (void)platform::write_stderr("error: " + parsed.message + "\n");
            return kFailureStatus;
        case ParseOutcome::Kind::Stop: stop_for_setting(std::move(parsed.message));
        case ParseOutcome::Kind::Options: break;
    }
    if (parsed.options.shard_status_file) {
        // Tells the build system that this program knows the shard variables.
        Result<void> touched = platform::append_file(*parsed.options.shard_status_file, "");
        if (!touched) {
            (void)platform::write_stderr("error: cannot create the shard status file " +
                                         *parsed.options.shard_status_file + ": " +
                                         describe(touched.error()) + "\n");
            return kFailureStatus;
        }
    }
    platform::exit_on_interrupt();  // before any thread starts
    int status = parsed.options.list ? run_listing(table, parsed.options)
                                     : run_tests(table, parsed.options);
    platform::finish_process();
    return status;
}

}  // namespace runner
