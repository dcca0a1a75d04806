// The parsed command line of the test executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/failure/backtrace_style.h"
#include "runner/options/time_limits.h"
#include "runner/result.h"

namespace runner {

// The stack of a test thread: 2 MiB unless TEST_MIN_STACK asks otherwise,
// and never below what a test needs (the failure reporter's backtrace, a
// sanitizer's larger frames).
inline constexpr std::size_t kDefaultTestStack = 2 * 1024 * 1024;
inline constexpr std::size_t kMinTestStack = 256 * 1024;

enum class IgnoredMode { Exclude, Include, Only };
enum class ColorMode { Auto, Always, Never };
enum class ReportStyle { Pretty, Terse, Json, Junit };

// One part of a run split across several processes: the tests whose
// position in the selected, table-ordered list is index modulo total.
struct Shard {
    uint64_t index = 0;
    uint64_t total = 1;  // never 0, always above index
    bool operator==(const Shard&) const = default;
};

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
    // From the environment.
    std::size_t test_stack_size = kDefaultTestStack;  // TEST_MIN_STACK, raised to kMinTestStack
    // From TEST_TOTAL_SHARDS/TEST_SHARD_INDEX (or the GTEST_ pair).
    std::optional<Shard> shard;
    // TEST_SHARD_STATUS_FILE: touched before the run, to say sharding is known.
    std::optional<std::string> shard_status_file;
    std::string shard_status_variable;  // the variable that named it
    // XML_OUTPUT_FILE: a run also writes its JUnit document there.
    std::optional<std::string> junit_file;
    // The program's path as started (its first argument; empty when none).
    std::string program;
};

struct ParseOutcome {
    // Stop: the program is to end with a failure of the thread named main
    // carrying message: a malformed TEST_SHUFFLE_SEED or time variable, or
    // help text that could not be written. Refused: "error: <message>" and
    // status 101 (bad arguments, malformed shard variables; those before
    // the help text too).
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

// Whether the console report is coloured: always, never, or (auto) when
// output is captured and standard output is a terminal.
bool use_color(const RunOptions& options, bool stdout_is_terminal);
// The shard variables: TEST_TOTAL_SHARDS and TEST_SHARD_INDEX, else (when
// neither is set) GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX; the status file
// from TEST_SHARD_STATUS_FILE, else GTEST_SHARD_STATUS_FILE. The error is
// the refusal when the pair is malformed, half set or inconsistent.
struct ShardSettings {
    std::optional<Shard> shard;
    std::optional<std::string> status_file;
    std::string status_variable;  // TEST_SHARD_STATUS_FILE or GTEST_SHARD_STATUS_FILE
};
Result<ShardSettings> read_shard(const EnvLookup& env);

// TEST_BACKTRACE, read once before anything can fail: the program's first
// step, so that every failure it reports is followed as the variable asks.
BacktraceStyle read_backtrace_style(const EnvLookup& env);

// The number of test threads of a run: test_threads, else TEST_THREADS,
// else the number of logical processors (0: unknown), else 1; or, when
// TEST_THREADS is malformed or 0, the message that stops the program.
Result<uint64_t> read_thread_count(const RunOptions& options, const EnvLookup& env,
                                   unsigned logical_processors);

}  // namespace runner
