// The parsed command line of the test executable.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/options/stop.h"  // for the Stop outcome
#include "runner/options/time_limits.h"
#include "runner/result.h"

namespace runner {

enum class IgnoredMode { Exclude, Include, Only };
enum class ColorMode { Auto, Always, Never };
enum class ReportStyle { Pretty, Terse, Json, Junit };

struct RunOptions {
    bool list = false;
    std::vector<std::string> filters;
    bool filter_exact = false;
    std::vector<std::string> skip;
    IgnoredMode ignored_mode = IgnoredMode::Exclude;
    bool exclude_should_panic = false;
    bool run_benchmarks = false;
    bool run_tests = true;
    bool force_run_in_process = false;
    bool fail_fast = false;
    bool no_capture = false;
    bool show_output = false;
    ColorMode color = ColorMode::Auto;
    ReportStyle format = ReportStyle::Pretty;
    std::optional<uint64_t> test_threads;  // never 0
    bool shuffle = false;
    std::optional<uint64_t> shuffle_seed;
    std::optional<TimeLimits> time_limits;
    std::optional<std::string> log_file;
};

struct ParseOutcome {
    // Stop: the program is to end with an internal failure carrying message
    // (stop_for_setting): a malformed TEST_SHUFFLE_SEED or time variable, or
    // help text that could not be written.
    enum class Kind { Options, HelpShown, Refused, Stop };
    Kind kind = Kind::Options;
    RunOptions options;   // with Options
    std::string message;  // with Refused and Stop
};

// args: the process arguments, program path first (may be empty).
// May write the help text (stdout) or the --logfile warning (stderr); never
// ends the process itself.
ParseOutcome parse_command_line(const std::vector<std::string>& args);

// Where parsing reads the environment and writes its texts. process()
// uses the process environment and the standard streams.
struct ParseContext {
    EnvLookup env;
    std::function<Result<void>(std::string_view)> write_stdout;
    std::function<Result<void>(std::string_view)> write_stderr;
    static ParseContext process();
};
ParseOutcome parse_command_line(const std::vector<std::string>& args, const ParseContext& context);

std::string render_help(const std::string& program_name);

// test_threads, else TEST_THREADS (internal failure when malformed or 0),
// else the number of logical processors, else 1.
uint64_t effective_thread_count(const RunOptions& options);

// The same with the environment and the processor count given (0: unknown):
// the count, or the message that stops the program.
struct ThreadCountRead {
    std::optional<uint64_t> count;
    std::string error;
};
ThreadCountRead read_thread_count(const RunOptions& options, const EnvLookup& env,
                                  unsigned logical_processors);

}  // namespace runner
