// The command line and the TEST_* settings, parsed whole.
//
// Input: NUL-separated items. An item that starts with byte 0x01 sets an
// environment variable ("\x01NAME=VALUE"); the others are the arguments in
// order, the program path first. Besides "no crash", every outcome must keep
// its promises: refusals and stops write nothing, help is the help text, and
// accepted options are consistent with the environment they came from. The
// options are then written back as a canonical command line, which must
// parse to the same options (round trip), and the thread count is read from
// them the way a run reads it.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "runner/options/options.h"

namespace {

using runner::ColorMode;
using runner::IgnoredMode;
using runner::ParseContext;
using runner::ParseOutcome;
using runner::ReportStyle;
using runner::RunOptions;
using runner::TimeThreshold;
using Env = std::map<std::string, std::string>;

// Compared for equality with the whole captured stderr, so a trailing newline or a second copy of
// the warning would fail the check.
constexpr std::string_view kLogfileWarning = "warning: `--logfile` is deprecated";

// One parse together with the text it wrote, so that two runs can be compared on output as well as
// on outcome.
struct Parsed {
    ParseOutcome outcome;
    std::string out;
    std::string err;
};

// The returned function holds a reference to `env`, so the map must outlive it. An unset variable
// gives nullopt while a variable set to nothing gives an empty string; the two must stay distinct
// because canonical() sets TEST_UNSTABLE_OVERRIDE to an empty value.
runner::EnvLookup lookup_in(const Env& env) {
    return [&env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

Parsed parse(const std::vector<std::string>& args, const Env& env) {
    Parsed p;
    // Both writers append to the local result and always report success, so no write failure is
    // exercised here. They refer to `p`, so the context is used only within this call.
    ParseContext context{lookup_in(env),
                         [&](std::string_view text) -> runner::Result<void> {
                             p.out += text;
                             return {};
                         },
                         [&](std::string_view text) -> runner::Result<void> {
                             p.err += text;
                             return {};
                         }};
    p.outcome = runner::parse_command_line(args, context);
    return p;
}

// Whole milliseconds, with any finer part dropped: 1 s and 500,000,000 ns give 1 * 1000 + 500 =
// 1500. A threshold survives the round trip only if it is a whole number of milliseconds.
uint64_t millis(runner::Duration d) { return d.secs * 1000 + d.nanos / 1'000'000; }

std::string threshold_text(const TimeThreshold& t) {
    return std::to_string(millis(t.warn)) + "," + std::to_string(millis(t.critical));
}

bool same_threshold(const TimeThreshold& a, const TimeThreshold& b) {
    return a.warn == b.warn && a.critical == b.critical;
}

// Field by field equality for the round trip. A new option has to be added both here and in
// canonical(), or a difference in it goes unnoticed.
bool same_options(const RunOptions& a, const RunOptions& b) {
    bool same_limits = a.time_limits.has_value() == b.time_limits.has_value();
    // Reached with both sides present or both absent, so testing `a` alone is enough before both
    // are dereferenced.
    if (same_limits && a.time_limits) {
        const auto &x = *a.time_limits, &y = *b.time_limits;
        same_limits = same_threshold(x.unit, y.unit) &&
                      same_threshold(x.integration, y.integration) &&
                      same_threshold(x.doc_example, y.doc_example) && x.enforce == y.enforce;
    }
    return same_limits && a.list == b.list && a.filters == b.filters &&
           a.filter_exact == b.filter_exact && a.skip == b.skip &&
           a.ignored_mode == b.ignored_mode && a.exclude_should_panic == b.exclude_should_panic &&
           a.run_benchmarks == b.run_benchmarks && a.run_tests == b.run_tests &&
           a.force_run_in_process == b.force_run_in_process && a.fail_fast == b.fail_fast &&
           a.no_capture == b.no_capture && a.show_output == b.show_output && a.color == b.color &&
           a.format == b.format && a.test_threads == b.test_threads && a.shuffle == b.shuffle &&
           a.shuffle_seed == b.shuffle_seed && a.log_file == b.log_file && a.shard == b.shard &&
           a.shard_status_file == b.shard_status_file;
}

// Shared by canonical(), to decide whether to unlock these options, and by check_options(), to
// demand that they were unlocked. The seed counts by presence, so a seed of 0 is experimental too.
bool needs_experimental(const RunOptions& o) {
    return o.exclude_should_panic || o.force_run_in_process || o.fail_fast || o.shuffle ||
           o.shuffle_seed || o.time_limits || o.format == ReportStyle::Json ||
           o.format == ReportStyle::Junit;
}

// The command line (and the few variables) that say exactly `o`, written
// with long options and attached values, filters after "--".
std::pair<std::vector<std::string>, Env> canonical(const RunOptions& o) {
    std::vector<std::string> args = {"prog"};
    Env env;
    // The flag and the variable go in together, and only when needed, so plain options are also
    // shown to parse without them.
    if (needs_experimental(o)) {
        args.push_back("-Zunstable-options");
        env["TEST_UNSTABLE_OVERRIDE"] = "";
    }
    auto flag = [&](bool on, const char* name) {
        if (on) args.push_back(name);
    };
    flag(o.list, "--list");
    flag(o.filter_exact, "--exact");
    // Attaching the value with '=' keeps a skip pattern that is empty or starts with '-' from
    // standing as an argument of its own.
    for (const auto& s : o.skip) args.push_back("--skip=" + s);
    flag(o.ignored_mode == IgnoredMode::Include, "--include-ignored");
    flag(o.ignored_mode == IgnoredMode::Only, "--ignored");
    flag(o.exclude_should_panic, "--exclude-should-panic");
    flag(o.run_benchmarks, "--bench");
    // Tests alone write neither flag, benchmarks alone write --bench, and both together write
    // --bench --test. Neither being set has no spelling here; check_options() rules it out before
    // calling canonical().
    flag(o.run_benchmarks && o.run_tests, "--test");
    flag(o.force_run_in_process, "--force-run-in-process");
    flag(o.fail_fast, "--fail-fast");
    flag(o.no_capture, "--no-capture");
    flag(o.show_output, "--show-output");
    // Indexed by the enumerator's value, so the order must match ColorMode, and a new enumerator
    // needs an entry or the index runs past the end. The same holds for the format names and
    // ReportStyle.
    const char* colors[] = {"auto", "always", "never"};
    args.push_back(std::string("--color=") + colors[static_cast<int>(o.color)]);
    const char* formats[] = {"pretty", "terse", "json", "junit"};
    args.push_back(std::string("--format=") + formats[static_cast<int>(o.format)]);
    if (o.test_threads) args.push_back("--test-threads=" + std::to_string(*o.test_threads));
    flag(o.shuffle, "--shuffle");
    if (o.shuffle_seed) args.push_back("--shuffle-seed=" + std::to_string(*o.shuffle_seed));
    // The flag carries only whether limits are enforced; the thresholds themselves travel as
    // "warn,critical" in three variables, for example "50,100".
    if (o.time_limits) {
        args.push_back(o.time_limits->enforce ? "--ensure-time" : "--report-time");
        env["TEST_TIME_UNIT"] = threshold_text(o.time_limits->unit);
        env["TEST_TIME_INTEGRATION"] = threshold_text(o.time_limits->integration);
        env["TEST_TIME_DOCTEST"] = threshold_text(o.time_limits->doc_example);
    }
    if (o.log_file) args.push_back("--logfile=" + *o.log_file);
    if (o.shard) {
        env["TEST_TOTAL_SHARDS"] = std::to_string(o.shard->total);
        env["TEST_SHARD_INDEX"] = std::to_string(o.shard->index);
    }
    if (o.shard_status_file) env["TEST_SHARD_STATUS_FILE"] = *o.shard_status_file;
    // Has to come after every option: what follows is read as filters, even text such as "--list".
    args.push_back("--");
    args.insert(args.end(), o.filters.begin(), o.filters.end());
    return {args, env};
}

void check_options(const RunOptions& o, const Env& env, const Parsed& p) {
    using fuzz::check;
    check(p.out.empty(), "accepted options wrote to stdout");
    check(p.err == (o.log_file ? kLogfileWarning : ""),
          "stderr holds exactly the --logfile warning when --logfile was given");
    check(!o.test_threads || *o.test_threads > 0, "--test-threads is never 0");
    check(o.run_tests || o.run_benchmarks, "tests are only left out in benchmark mode");
    check(!o.shard || o.shard->index < o.shard->total, "a shard index is below the shard count");
    // One direction only: the variable may be set without any experimental option in use. Its
    // presence counts, not its value.
    check(!needs_experimental(o) || env.contains("TEST_UNSTABLE_OVERRIDE"),
          "experimental options only with TEST_UNSTABLE_OVERRIDE set");
    if (o.time_limits) {
        for (const TimeThreshold* t :
             {&o.time_limits->unit, &o.time_limits->integration, &o.time_limits->doc_example}) {
            check(t->warn <= t->critical, "warn time never above critical time");
        }
    }

    // The second parse sees only the variables canonical() wrote, not the input's, so whatever the
    // options depend on must be recoverable from the options themselves.
    auto [args, canonical_env] = canonical(o);
    Parsed again = parse(args, canonical_env);
    // Checked before the options are compared, since they mean something only for this kind of
    // outcome.
    check(again.outcome.kind == ParseOutcome::Kind::Options,
          "the canonical command line is accepted: " + again.outcome.message);
    check(same_options(again.outcome.options, o),
          "the canonical command line gives the same options");
    check(again.err == p.err, "the canonical command line warns the same");

    // What a run does next: the thread count, from the same environment.
    runner::Result<uint64_t> threads = runner::read_thread_count(o, lookup_in(env), 4);
    if (threads) {
        check(*threads > 0, "a run has at least one thread");
    } else {
        // An explicit --test-threads must never lead to a refusal. This check also has to precede
        // the next one, where env.at() would throw if TEST_THREADS were unset.
        check(!o.test_threads && env.contains("TEST_THREADS"),
              "only a malformed TEST_THREADS can refuse a thread count");
        check(threads.error().message ==
                  "TEST_THREADS is `" + env.at("TEST_THREADS") + "`, should be a positive integer.",
              "the thread count message names the variable's value");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    Env env;
    for (std::string& item : fuzz::split_on_nul(fuzz::as_text(data, size))) {
        // An empty item is kept as an empty argument, so a trailing NUL in the input adds one.
        if (!item.empty() && item[0] == '\x01') {
            size_t eq = item.find('=');
            if (eq == std::string::npos) continue;
            // For "\x01NAME=VALUE" the '=' is at 5, so the name is the 4 characters from 1 and the
            // value starts at 6. Only the first '=' splits, so a value may contain more, and a
            // later item for the same name replaces the earlier one.
            env[item.substr(1, eq - 1)] = item.substr(eq + 1);
        } else {
            args.push_back(std::move(item));
        }
    }

    Parsed p = parse(args, env);
    // With no arguments there is no program path, and the help text is expected to show "..." in
    // its place.
    const std::string program = args.empty() ? "..." : args.front();
    switch (p.outcome.kind) {
        case ParseOutcome::Kind::Refused:
        case ParseOutcome::Kind::Stop:
            fuzz::check(!p.outcome.message.empty(), "a refusal or stop carries its message");
            fuzz::check(p.out.empty() && p.err.empty(), "a refusal or stop writes nothing");
            break;
        case ParseOutcome::Kind::HelpShown:
            fuzz::check(p.out == runner::render_help(program), "help writes the help text");
            fuzz::check(p.err.empty(), "help writes nothing to stderr");
            break;
        case ParseOutcome::Kind::Options: check_options(p.outcome.options, env, p); break;
    }
    return 0;
}
