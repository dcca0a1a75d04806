// Turns the scanned arguments and a few environment variables into
// RunOptions, judging the settings in a fixed order: the first refusal (or
// malformed variable) in that order is the one reported.
#include <algorithm>
#include <cstdint>
#include <span>

#include "runner/options/arguments.h"
#include "runner/options/number.h"
#include "runner/options/options.h"
#include "runner/platform/console.h"
#include "runner/platform/env.h"

namespace runner {
namespace {

using enum OptionId;

// Shared by experimental_flags and shuffle, so both refuse in the same words. The name is passed
// without its leading dashes.
std::string nightly_flag(std::string_view name) {
    return "The \"" + std::string(name) +
           "\" flag is only accepted on the nightly compiler with -Z unstable-options";
}

std::string nightly_format(std::string_view name) {
    return "The \"" + std::string(name) +
           "\" format is only accepted on the nightly compiler with -Z unstable-options";
}

// The options of a refused outcome keep their defaults: what earlier steps put in options_ is not
// handed over.
ParseOutcome refused(std::string message) {
    ParseOutcome outcome;
    outcome.kind = ParseOutcome::Kind::Refused;
    outcome.message = std::move(message);
    return outcome;
}

ParseOutcome stop(std::string message) {
    ParseOutcome outcome;
    outcome.kind = ParseOutcome::Kind::Stop;
    outcome.message = std::move(message);
    return outcome;
}

// Holds what the steps share: the arguments, the context, the options filled so far and whether
// experimental options are unlocked. It keeps references to the arguments and the context, so both
// must outlive it, and judge moves options_ out at its end, so an object serves for one call.
class Settings {
public:
    Settings(const ScannedArguments& args, const ParseContext& context)
        : args_(args), context_(context) {}

    // Every step below either fills its part of options_ or ends judging with
    // a refusal (or, for a malformed variable, a stop).
    ParseOutcome judge(const std::string& program_name) {
        // Malformed shard variables are refused even before the help text.
        if (auto refusal = shard()) return refused(std::move(*refusal));
        // Help wins over the judgements below: `--help --test-threads 0` prints the help and never
        // looks at the 0.
        if (args_.has(Help)) {
            Result<void> written = context_.write_stdout(render_help(program_name));
            if (!written) return stop("failed printing to stdout: " + display(written.error()));
            ParseOutcome outcome;
            outcome.kind = ParseOutcome::Kind::HelpShown;
            return outcome;
        }
        // Has to come before the steps that read experimental_ (experimental_flags, time_limits,
        // shuffle, shuffle_seed, format). Run later, it would leave the flag false and they would
        // refuse options that -Z had unlocked.
        if (auto refusal = experimental_gate()) return refused(std::move(*refusal));
        if (auto refusal = experimental_flags()) return refused(std::move(*refusal));
        // Already a complete outcome, handed on as it is: wrapping it in refused would lose the
        // difference between a refusal and a stop.
        if (auto early = time_limits()) return std::move(*early);
        if (auto refusal = shuffle()) return refused(std::move(*refusal));
        if (auto early = shuffle_seed()) return std::move(*early);
        plain_options();
        if (auto refusal = ignored_mode()) return refused(std::move(*refusal));
        options_.filters = args_.free;
        // Either spelling on the command line is enough; the variable is read only when both are
        // absent.
        options_.no_capture =
            args_.has(NoCapture) || args_.has(Nocapture) || set_and_not_zero("TEST_NOCAPTURE");
        if (auto refusal = test_threads()) return refused(std::move(*refusal));
        if (auto refusal = color()) return refused(std::move(*refusal));
        if (auto refusal = format()) return refused(std::move(*refusal));
        options_.show_output = args_.has(ShowOutput);
        environment_settings();
        if (const std::string* path = args_.value(Logfile)) {
            // Deliberately without a line break; a failed write is of no consequence.
            (void)context_.write_stderr("warning: `--logfile` is deprecated");
            options_.log_file = *path;
        }
        // The kind is left at its default, Options.
        ParseOutcome outcome;
        outcome.options = std::move(options_);
        return outcome;
    }

private:
    using Refusal = std::optional<std::string>;
    // The outcome that ends judging early, for steps that can refuse or stop.
    using Early = std::optional<ParseOutcome>;

    // Settings that never refuse: a value they cannot use means the default.
    void environment_settings() {
        // A malformed number, or one too large for size_t, leaves the 2 MiB default. A usable one
        // replaces it, even with less: 1000 is raised to 262144 (kMinTestStack), while 300000 is
        // kept. The SIZE_MAX test comes before the cast, which would cut the number short where
        // size_t has fewer than 64 bits.
        if (auto value = context_.env("TEST_MIN_STACK")) {
            Result<uint64_t> read = read_unsigned(*value);
            if (read && *read <= SIZE_MAX) {
                options_.test_stack_size = std::max(static_cast<std::size_t>(*read), kMinTestStack);
            }
        }
        // An empty value counts as unset, so no document is asked for under an empty path.
        if (auto value = context_.env("XML_OUTPUT_FILE"); value && !value->empty()) {
            options_.junit_file = *value;
        }
    }

    // Compares text, not a number: unset and "0" give false, while "", "00" and "false" all give
    // true.
    bool set_and_not_zero(const char* name) const {
        auto value = context_.env(name);
        return value && *value != "0";
    }

    // Without -Z nothing is refused here and experimental_ stays false. The override is checked
    // before the value, so without it `-Z other` gets the nightly message, not the one about an
    // unrecognized option.
    Refusal experimental_gate() {
        const std::string* z = args_.value(Z);
        if (!z) return std::nullopt;
        // Only the presence of the override matters, not its value.
        if (!context_.env("TEST_UNSTABLE_OVERRIDE")) {
            return "the option `Z` is only accepted on the nightly compiler";
        }
        if (*z != "unstable-options") return "Unrecognized option to `Z`";
        experimental_ = true;
        return std::nullopt;
    }

    Refusal experimental_flags() {
        if (!experimental_) {
            const std::pair<OptionId, std::string_view> gated[] = {
                {ForceRunInProcess, "force-run-in-process"},
                {ExcludeShouldPanic, "exclude-should-panic"},
                {FailFast, "fail-fast"},
                {ReportTime, "report-time"},
                {EnsureTime, "ensure-time"},
            };
            // The first match in the order of the list is reported, not the first on the command
            // line: `--ensure-time --fail-fast` names fail-fast.
            for (const auto& [id, name] : gated) {
                if (args_.has(id)) return nightly_flag(name);
            }
            return std::nullopt;
        }
        options_.force_run_in_process = args_.has(ForceRunInProcess);
        options_.exclude_should_panic = args_.has(ExcludeShouldPanic);
        options_.fail_fast = args_.has(FailFast);
        return std::nullopt;
    }

    // The time variables are read only when one of the two flags was given, so a malformed one
    // cannot stop a run that does not ask for times. A fault in them is a stop because it comes
    // from the environment, not from an argument.
    Early time_limits() {
        bool asked = args_.has(ReportTime) || args_.has(EnsureTime);
        if (!experimental_ || !asked) return std::nullopt;
        Result<TimeLimits> read = read_time_limits(args_.has(EnsureTime), context_.env);
        if (!read) return stop(read.error().message);
        options_.time_limits = *read;
        return std::nullopt;
    }

    // While experimental options are locked, the flag is refused but TEST_SHUFFLE is passed over
    // in silence.
    Refusal shuffle() {
        if (!experimental_) {
            if (args_.has(Shuffle)) return nightly_flag("shuffle");
            return std::nullopt;
        }
        options_.shuffle = args_.has(Shuffle) || set_and_not_zero("TEST_SHUFFLE");
        return std::nullopt;
    }

    // The option wins over the variable, which is then not read: with `--shuffle-seed 7` a
    // malformed TEST_SHUFFLE_SEED does no harm. A bad option is a refusal, a bad variable a stop.
    // The seed is stored whether or not shuffling is on.
    Early shuffle_seed() {
        const std::string* seed = args_.value(ShuffleSeed);
        if (!experimental_) {
            // Refused before its value is looked at.
            if (seed) {
                return refused(
                    "The \"shuffle-seed\" option is only accepted on the nightly compiler "
                    "with -Z unstable-options");
            }
            return std::nullopt;
        }
        if (seed) {
            Result<uint64_t> read = read_unsigned(*seed);
            if (!read) {
                return refused("argument for --shuffle-seed must be a number (error: " +
                               read.error().message + ")");
            }
            options_.shuffle_seed = *read;
        } else if (auto value = context_.env("TEST_SHUFFLE_SEED")) {
            Result<uint64_t> read = read_unsigned(*value);
            if (!read) return stop("TEST_SHUFFLE_SEED is `" + *value + "`, should be a number.");
            options_.shuffle_seed = *read;
        }
        return std::nullopt;
    }

    void plain_options() {
        options_.filter_exact = args_.has(Exact);
        options_.list = args_.has(List);
        options_.skip = args_[Skip].values;
        options_.run_benchmarks = args_.has(Bench);
        // --bench alone turns the tests off and --bench with --test runs both kinds; without
        // --bench the tests run, with or without --test.
        options_.run_tests = !args_.has(Bench) || args_.has(Test);
    }

    Refusal ignored_mode() {
        bool include = args_.has(IncludeIgnored);
        bool only = args_.has(Ignored);
        if (include && only) {
            return "the options --include-ignored and --ignored are mutually exclusive";
        }
        options_.ignored_mode = include ? IgnoredMode::Include
                                : only  ? IgnoredMode::Only
                                        : IgnoredMode::Exclude;
        return std::nullopt;
    }

    // Without the option test_threads stays empty, which leaves the count to read_thread_count.
    // Zero reads as a valid number, so it needs its own refusal to keep the field's promise of
    // never being 0.
    Refusal test_threads() {
        const std::string* value = args_.value(TestThreads);
        if (!value) return std::nullopt;
        Result<uint64_t> read = read_unsigned(*value);
        if (!read) {
            return "argument for --test-threads must be a number > 0 (error: " +
                   read.error().message + ")";
        }
        if (*read == 0) return "argument for --test-threads must not be 0";
        options_.test_threads = *read;
        return std::nullopt;
    }

    Refusal color() {
        const std::string* value = args_.value(Color);
        if (!value) return std::nullopt;
        if (*value == "auto") {
            options_.color = ColorMode::Auto;
        } else if (*value == "always") {
            options_.color = ColorMode::Always;
        } else if (*value == "never") {
            options_.color = ColorMode::Never;
        } else {
            return "argument for --color must be auto, always, or never (was " + *value + ")";
        }
        return std::nullopt;
    }

    // --quiet counts only when --format is absent: `--quiet --format pretty` gives Pretty. An
    // unknown format gets the message listing the choices, whether or not experimental options are
    // unlocked.
    Refusal format() {
        const std::string* value = args_.value(Format);
        if (!value) {
            options_.format = args_.has(Quiet) ? ReportStyle::Terse : ReportStyle::Pretty;
            return std::nullopt;
        }
        if (*value == "pretty") {
            options_.format = ReportStyle::Pretty;
        } else if (*value == "terse") {
            options_.format = ReportStyle::Terse;
        } else if (*value == "json" || *value == "junit") {
            if (!experimental_) return nightly_format(*value);
            options_.format = *value == "json" ? ReportStyle::Json : ReportStyle::Junit;
        } else {
            return "argument for --format must be pretty, terse, json or junit (was " + *value +
                   ")";
        }
        return std::nullopt;
    }

    // Judged first: a refusal writes nothing, neither help nor warning.
    Refusal shard() {
        Result<ShardSettings> read = read_shard(context_.env);
        if (!read) return read.error().message;
        options_.shard = read->shard;
        options_.shard_status_file = std::move(read->status_file);
        options_.shard_status_variable = std::move(read->status_variable);
        return std::nullopt;
    }

    const ScannedArguments& args_;
    const ParseContext& context_;
    // Set by experimental_gate alone, once `-Z unstable-options` has been accepted.
    bool experimental_ = false;
    RunOptions options_;
};

}  // namespace

ParseContext ParseContext::process() {
    return ParseContext{platform::env_var, platform::write_stdout, platform::write_stderr};
}

ParseOutcome parse_command_line(const std::vector<std::string>& args, const ParseContext& context) {
    std::string program_name = args.empty() ? "..." : args.front();
    std::span<const std::string> rest(args);
    // Drops the program path. The test is needed because subspan(1) on an empty span is undefined.
    if (!rest.empty()) rest = rest.subspan(1);

    Result<ScannedArguments> scan = scan_arguments(rest);
    // Scanning faults and repeated options are refused before judge runs, so they come ahead of
    // malformed shard variables and of --help.
    if (!scan) return refused(scan.error().message);
    if (auto refusal = repeat_refusal(*scan)) return refused(std::move(*refusal));
    ParseOutcome outcome = Settings(*scan, context).judge(program_name);
    // Set after judge, since judge returns a fresh outcome that does not know the path.
    if (!args.empty()) outcome.options.program = args.front();
    return outcome;
}

// The temporary context lives until the call has returned, which is long enough for the reference
// Settings keeps to it.
ParseOutcome parse_command_line(const std::vector<std::string>& args) {
    return parse_command_line(args, ParseContext::process());
}

}  // namespace runner
