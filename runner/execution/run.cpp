#include "runner/execution/run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include "runner/execution/execute.h"
#include "runner/execution/listing.h"
#include "runner/execution/selection.h"
#include "runner/failure/capture.h"
#include "runner/failure/failure.h"
#include "runner/options/options.h"
#include "runner/platform/clock.h"
#include "runner/platform/console.h"
#include "runner/platform/env.h"
#include "runner/platform/exit.h"
#include "runner/platform/files.h"
#include "runner/platform/signals.h"
#include "runner/platform/test_processes.h"
#include "runner/platform/threads.h"
#include "runner/report/make_report.h"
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
            message = f.message();
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
    }
    report_failure(message, SourcePos::from(std::source_location::current()));
    std::abort();
}

// How a run ended: its status, and whether test threads are still running
// (then the process must end now, taking their tools and homes with it).
struct RunEnd {
    int status = 0;
    bool threads_left = false;
};

// A failure of the runner itself, reported as one of the thread named main.
int internal_failure(std::string_view message,
                     std::source_location loc = std::source_location::current()) {
    report_failure(message, SourcePos::from(loc));
    return kFailureStatus;
}

RunEnd run_tests(std::span<const TestDescriptor> table, const RunOptions& options,
                 const std::function<std::string()>& after_summary) {
    Result<uint64_t> threads =
        read_thread_count(options, platform::env_var, platform::logical_processors());
    if (!threads) return {internal_failure(threads.error().message)};
    // Without capture there is nothing to write first, but the failure
    // message keeps its usual form.
    std::set_terminate(on_terminate);

    // Without colour the terminal's description would go unused: not read,
    // and the plain terminal writes no colour.
    std::unique_ptr<ColorTerminal> out =
        use_color(options, platform::stdout_is_terminal())
            ? open_terminal()
            : std::make_unique<ColorTerminal>(ColorTerminal::plain());
    Result<std::unique_ptr<ReportWriter>> report = make_report(options, *out, *threads);
    if (!report) return {io_error(report.error())};
    std::unique_ptr<ReportWriter> writer = std::move(report.value());

    // Standard output carries a document: a test's notes go beside it.
    set_notes_to_stderr(options.format == ReportStyle::Json ||
                        options.format == ReportStyle::Junit);
    RunState state;
    auto started = std::chrono::steady_clock::now();
    Selection selection = select_tests(table, options);
    state.filtered_out = selection.filtered_out;
    state.total = selection.tests.size();

    std::optional<uint64_t> seed = options.shuffle_seed;
    if (!seed && options.shuffle) {
        seed = platform::system_time_ns();
        if (!seed) return {internal_failure("Failed to get system time: the clock is before 1970")};
    }
    if (auto r = writer->run_started(selection.tests.size(), seed); !r)
        return {io_error(r.error())};
    if (seed) shuffle_tests(selection.tests, *seed);
    if (auto r = writer->tests_selected(selection.tests); !r) return {io_error(r.error())};

    const uint64_t selected = selection.tests.size();
    Result<ExecutionEnd> end =
        execute_tests(std::move(selection.tests), options, *threads, *writer, state);
    if (!end) return {io_error(end.error()), true};
    if (end->internal_failure) return {kFailureStatus, end->abandoned_threads};
    state.run_time = Duration::from_chrono(std::chrono::steady_clock::now() - started);

    const uint64_t reported = state.passed + state.failed + state.ignored + state.measured;
    if (!options.fail_fast && reported != selected) {
        return {internal_failure("the number of reported results (" + std::to_string(reported) +
                                 ") differs from the number of selected tests (" +
                                 std::to_string(selected) + ")"),
                end->abandoned_threads};
    }
    Result<bool> success = writer->run_finished(state);
    if (!success) return {io_error(success.error()), end->abandoned_threads};
    if (after_summary) {
        std::string text = after_summary();
        const bool console =
            options.format == ReportStyle::Pretty || options.format == ReportStyle::Terse;
        Result<void> written = text.empty() ? Result<void>()
                               : console    ? platform::write_stdout(text)
                                            : platform::write_stderr(text);
        if (!written) return {io_error(written.error()), end->abandoned_threads};
    }
    std::set_terminate(nullptr);
    return {*success ? 0 : kFailureStatus, end->abandoned_threads};
}

}  // namespace

int run_main(std::span<const TestDescriptor> table, const std::vector<std::string>& args,
             const std::function<std::string()>& after_summary) {
    // Before anything can fail: every failure report knows what follows it.
    set_backtrace_style(read_backtrace_style(platform::env_var));
    for (const TestDescriptor& test : table) {
        if (!test.test_fn) {
            return internal_failure("non-static test entry point in the test table: " +
                                    std::string(test.name));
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
        case ParseOutcome::Kind::Stop: return internal_failure(parsed.message);
        case ParseOutcome::Kind::Options: break;
    }
    if (parsed.options.shard_status_file) {
        // Tells the build system that this program knows the shard variables.
        Result<void> touched = platform::append_file(*parsed.options.shard_status_file, "");
        if (!touched) {
            (void)platform::write_stderr("error: cannot create the shard status file `" +
                                         *parsed.options.shard_status_file + "` (" +
                                         parsed.options.shard_status_variable +
                                         "): " + describe(touched.error()) + "\n");
            return kFailureStatus;
        }
    }
    // A listing starts no tool and makes no home: a signal handler can end
    // it. A run's owners of processes are forked, and its watcher thread
    // started, before any other thread: one owner for each test that may
    // run at once.
    if (parsed.options.list) {
        platform::exit_on_interrupt_without_cleanup();
    } else {
        Result<uint64_t> threads =
            read_thread_count(parsed.options, platform::env_var, platform::logical_processors());
        uint64_t slots = std::min<uint64_t>(threads ? *threads : 1, table.size());
        platform::own_processes(static_cast<unsigned>(std::max<uint64_t>(slots, 1)));
        platform::exit_on_interrupt();
    }
    RunEnd end = parsed.options.list ? RunEnd{run_listing(table, parsed.options)}
                                     : run_tests(table, parsed.options, after_summary);
    // The one exit: an early end takes the tests still running, their tools
    // and their homes with it; a normal one ends what tools left behind.
    if (end.threads_left) platform::exit_process(end.status);
    platform::finish_process();
    platform::end_after_finish(end.status);
    return end.status;
}

}  // namespace runner
