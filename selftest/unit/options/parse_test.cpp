// The command-line parser over tables of argument lists and environments:
// every refusal message, the order in which settings are judged, and the
// options each accepted command line produces.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "runner/options/options.h"

namespace runner {
namespace {

using Env = std::map<std::string, std::string>;

// What one run of the parser left behind: its outcome, the text written to each stream, and the
// variables it looked up. The tests check the streams beside the outcome because a refusal has to
// leave both of them empty.
struct Parsed {
    ParseOutcome outcome;
    std::string out;
    std::string err;
    // Names in the order they were asked for, unset ones and repeats included.
    std::vector<std::string> env_reads;
};

// Runs parse_command_line against a context that touches neither the real environment nor the real
// streams. The three callbacks hold references to the local result and to env, so they may be used
// only while this call lasts.
Parsed parse(std::vector<std::string> args, const Env& env = {}) {
    Parsed p;
    ParseContext context{[&](const char* name) -> std::optional<std::string> {
                             // Recorded before the lookup, so a variable that turns out to be
                             // unset still counts as read.
                             p.env_reads.push_back(name);
                             auto it = env.find(name);
                             // Unset and set to nothing must stay apart: an empty TEST_NOCAPTURE
                             // switches capture off, a missing one does not.
                             if (it == env.end()) return std::nullopt;
                             return it->second;
                         },
                         [&](std::string_view text) -> Result<void> {
                             // Appended rather than assigned, so output that arrives in several
                             // writes is compared as one text.
                             p.out += text;
                             return {};
                         },
                         [&](std::string_view text) -> Result<void> {
                             p.err += text;
                             return {};
                         }};
    // The parser expects the program name first. The list was taken by value, so the table row it
    // came from keeps its own arguments, and the help text is later expected to name this same
    // program.
    args.insert(args.begin(), "prog");
    p.outcome = parse_command_line(args, context);
    return p;
}

// Labels a failing row. The brackets keep empty arguments and blanks visible: the list of a dash
// and an empty string becomes [-][].
std::string join(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += "[" + a + "]";
    return text;
}

// The setting that lets -Z through. Rows elsewhere use an empty value to the same effect, so it is
// being set that counts and the 0 does not mean off.
const Env kUnstable = {{"TEST_UNSTABLE_OVERRIDE", "0"}};

// Works on its own copy, so the shared constants stay as they are and calls can be nested to add
// several variables. A name already present gets the new value.
Env with(Env env, const std::string& name, const std::string& value) {
    env[name] = value;
    return env;
}

// Rows with two faults fix the order of judging. `--list --list --bogus` reports bogus, so grammar
// comes before repeats; the clash of the two ignored options is reported before a thread count of
// 0, the thread count before a bad colour, and the colour before a bad format. Moving a check in
// the parser changes which message such a row gets.
TEST(ParseCommandLine, Refusals) {
    struct Case {
        std::vector<std::string> args;
        Env env;
        // Compared whole, so a change of wording in the parser has to be made here as well.
        std::string message;
    } cases[] = {
        // Grammar.
        {{"--bogus"}, {}, "Unrecognized option: 'bogus'"},
        {{"--bogus=1"}, {}, "Unrecognized option: 'bogus'"},
        {{"--help", "--bogus"}, {}, "Unrecognized option: 'bogus'"},
        {{"-x"}, {}, "Unrecognized option: 'x'"},
        {{"-qx"}, {}, "Unrecognized option: 'x'"},
        {{"-H"}, {}, "Unrecognized option: 'H'"},
        {{"--HELP"}, {}, "Unrecognized option: 'HELP'"},
        {{"--hel"}, {}, "Unrecognized option: 'hel'"},
        {{"-\xc3\xa9"}, {}, "Unrecognized option: '\xc3\xa9'"},
        {{"--x"}, {}, "Unrecognized option: 'x'"},
        {{"--=v"}, {}, "Unrecognized option: ''"},
        {{"-h=1"}, {}, "Unrecognized option: '='"},
        {{"--list=yes"}, {}, "Option 'list' does not take an argument"},
        {{"--list="}, {}, "Option 'list' does not take an argument"},
        {{"--h=x"}, {}, "Option 'h' does not take an argument"},
        {{"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
        {{"--list", "--color"}, {}, "Argument to option 'color' missing"},
        {{"-Z"}, {}, "Argument to option 'Z' missing"},
        {{"--Z"}, {}, "Argument to option 'Z' missing"},
        {{"-qZ"}, {}, "Argument to option 'Z' missing"},
        // The first bad argument in command-line order is the one refused.
        {{"--list=1", "--bogus"}, {}, "Option 'list' does not take an argument"},
        {{"--bogus", "--list=1"}, {}, "Unrecognized option: 'bogus'"},
        // Repeats, checked in table order after the whole grammar.
        {{"-h", "-h"}, {}, "Option 'help' given more than once"},
        {{"-h", "--help"}, {}, "Option 'help' given more than once"},
        {{"--h", "-h"}, {}, "Option 'help' given more than once"},
        {{"--list", "--list"}, {}, "Option 'list' given more than once"},
        {{"-q", "--quiet", "--list", "--list"}, {}, "Option 'list' given more than once"},
        {{"-qq"}, {}, "Option 'quiet' given more than once"},
        {{"--list", "--list", "--bogus"}, {}, "Unrecognized option: 'bogus'"},
        {{"--color", "auto", "--color=auto"}, {}, "Option 'color' given more than once"},
        {{"-Zunstable-options", "--Z=unstable-options"},
         kUnstable,
         "Option 'Z' given more than once"},
        {{"--nocapture", "--nocapture"}, {}, "Option 'nocapture' given more than once"},
        // The -Z gate.
        {{"-Z", "unstable-options"}, {}, "the option `Z` is only accepted on the nightly compiler"},
        {{"-Zfoo"}, {}, "the option `Z` is only accepted on the nightly compiler"},
        {{"-Z", "foo"}, kUnstable, "Unrecognized option to `Z`"},
        {{"-Z", "Unstable-options"}, kUnstable, "Unrecognized option to `Z`"},
        {{"-Z", "unstable-options "}, kUnstable, "Unrecognized option to `Z`"},
        // Experimental flags without -Z, in their fixed order.
        {{"--force-run-in-process"},
         {},
         "The \"force-run-in-process\" flag is only accepted on the nightly compiler with -Z "
         "unstable-options"},
        {{"--exclude-should-panic"},
         {},
         "The \"exclude-should-panic\" flag is only accepted on the nightly compiler with -Z "
         "unstable-options"},
        {{"--fail-fast"},
         {},
         "The \"fail-fast\" flag is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--report-time"},
         {},
         "The \"report-time\" flag is only accepted on the nightly compiler with -Z "
         "unstable-options"},
        {{"--ensure-time"},
         {},
         "The \"ensure-time\" flag is only accepted on the nightly compiler with -Z "
         "unstable-options"},
        {{"--ensure-time", "--report-time", "--force-run-in-process"},
         {},
         "The \"force-run-in-process\" flag is only accepted on the nightly compiler with -Z "
         "unstable-options"},
        {{"--fail-fast", "--format=bogus"},
         {},
         "The \"fail-fast\" flag is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--shuffle"},
         {},
         "The \"shuffle\" flag is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--shuffle-seed=1", "--shuffle"},
         {},
         "The \"shuffle\" flag is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--shuffle-seed=abc"},
         {},
         "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z "
         "unstable-options"},
        {{"--format=json", "--report-time"},
         {},
         "The \"report-time\" flag is only accepted on the nightly compiler with -Z "
         "unstable-options"},
        // Seed value, once experimental options are on.
        {{"-Zunstable-options", "--shuffle-seed=abc"},
         kUnstable,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        {{"-Zunstable-options", "--shuffle-seed="},
         kUnstable,
         "argument for --shuffle-seed must be a number (error: cannot parse integer from empty "
         "string)"},
        {{"-Zunstable-options", "--shuffle-seed", "18446744073709551616"},
         kUnstable,
         "argument for --shuffle-seed must be a number (error: number too large to fit in target "
         "type)"},
        {{"-Zunstable-options", "--shuffle-seed=x", "--ignored", "--include-ignored"},
         kUnstable,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        // Ignored mode.
        {{"--ignored", "--include-ignored"},
         {},
         "the options --include-ignored and --ignored are mutually exclusive"},
        {{"--ignored", "--include-ignored", "--test-threads=0"},
         {},
         "the options --include-ignored and --ignored are mutually exclusive"},
        // Thread count.
        {{"--test-threads="},
         {},
         "argument for --test-threads must be a number > 0 (error: cannot parse integer from "
         "empty string)"},
        {{"--test-threads", "--list"},
         {},
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads=-1"},
         {},
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads= 1"},
         {},
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads", "18446744073709551616"},
         {},
         "argument for --test-threads must be a number > 0 (error: number too large to fit in "
         "target type)"},
        {{"--test-threads=0"}, {}, "argument for --test-threads must not be 0"},
        {{"--test-threads=+0"}, {}, "argument for --test-threads must not be 0"},
        {{"--test-threads=00"}, {}, "argument for --test-threads must not be 0"},
        {{"--test-threads=0", "--color=x"}, {}, "argument for --test-threads must not be 0"},
        // Colour.
        {{"--color=AUTO"}, {}, "argument for --color must be auto, always, or never (was AUTO)"},
        {{"--color="}, {}, "argument for --color must be auto, always, or never (was )"},
        {{"--color", "x", "--format", "x"},
         {},
         "argument for --color must be auto, always, or never (was x)"},
        // Format.
        {{"--format", "json"},
         {},
         "The \"json\" format is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--format=junit"},
         {},
         "The \"junit\" format is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--format=json"},
         kUnstable,
         "The \"json\" format is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--format=xml"},
         {},
         "argument for --format must be pretty, terse, json or junit (was xml)"},
        {{"-Zunstable-options", "--format=JSON"},
         kUnstable,
         "argument for --format must be pretty, terse, json or junit (was JSON)"},
        {{"--format="}, {}, "argument for --format must be pretty, terse, json or junit (was )"},
        // Malformed shard variables: before the help text and every setting
        // of the command line, after its grammar.
        {{"--help"},
         {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
         "TEST_SHARD_INDEX must be a whole number below TEST_TOTAL_SHARDS (3), got: `3`"},
        {{"-h", "--color=x"},
         {{"GTEST_SHARD_INDEX", "0"}},
         "GTEST_SHARD_INDEX is `0` but GTEST_TOTAL_SHARDS is not set; set both or neither"},
        {{"--color=x"},
         {{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS must be a whole number above 0, got: `0`"},
        {{"--help", "--bogus"}, {{"TEST_TOTAL_SHARDS", "0"}}, "Unrecognized option: 'bogus'"},
    };
    // Each row gets a fresh parse, with only the variables it names set.
    for (const auto& c : cases) {
        Parsed p = parse(c.args, c.env);
        EXPECT_EQ(p.outcome.kind, ParseOutcome::Kind::Refused) << join(c.args);
        EXPECT_EQ(p.outcome.message, c.message) << join(c.args);
        // A refusal is handed back as a message for the caller to report; the parser itself prints
        // nothing, not even for the rows that also ask for help.
        EXPECT_EQ(p.out, "") << join(c.args);
        EXPECT_EQ(p.err, "") << join(c.args);
    }
}

// Pairs the help option with settings that would be refused alone, such as `--format=xml` or -Z
// without its override, to show that help ends the parse before they are judged. The logfile row
// also shows that no deprecation warning is written on this path.
TEST(ParseCommandLine, HelpComesBeforeEverySettingButTheShardsAndAfterTheGrammar) {
    const std::vector<std::string> cases[] = {
        {"--help"},
        {"-h"},
        {"--h"},
        {"-hq"},
        {"-qh"},
        {"--help", "--format=xml"},
        {"--help", "--color=maybe"},
        {"-h", "--fail-fast"},
        {"-h", "-Z", "unstable-options"},
        {"-h", "--ignored", "--include-ignored"},
        {"-h", "--logfile", "x"},
    };
    // No environment is passed, so the shard variables are looked up, found unset and raise no
    // objection.
    for (const auto& args : cases) {
        Parsed p = parse(args);
        EXPECT_EQ(p.outcome.kind, ParseOutcome::Kind::HelpShown) << join(args);
        // Compared with a direct call of the renderer, so this test checks that the text is passed
        // on whole under the right program name, and leaves its wording to the help tests.
        EXPECT_EQ(p.out, render_help("prog")) << join(args);
        EXPECT_EQ(p.err, "") << join(args);
        // Only the shard variables are judged before it.
        EXPECT_EQ(p.env_reads,
                  (std::vector<std::string>{"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX",
                                            "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX",
                                            "TEST_SHARD_STATUS_FILE", "GTEST_SHARD_STATUS_FILE"}))
            << join(args);
    }
}

// Help that was asked for but could not be delivered is a failure of the program, not of the
// command line, so the outcome is Stop instead of HelpShown or Refused.
TEST(ParseCommandLine, HelpThatCannotBeWrittenStopsTheProgram) {
    ParseContext context = ParseContext::process();
    // Replaces the one callback this path depends on with a writer that fails at once.
    context.write_stdout = [](std::string_view) -> Result<void> {
        return custom_error(ErrorKind::BrokenPipe, "pipe closed");
    };
    ParseOutcome outcome = parse_command_line({"prog", "--help"}, context);
    EXPECT_EQ(outcome.kind, ParseOutcome::Kind::Stop);
    // The message is a fixed prefix followed by the text of the writer's error, here `pipe
    // closed`.
    EXPECT_EQ(outcome.message, "failed printing to stdout: pipe closed");
}

// A malformed variable stops the program at its place in the judging order:
// refusals judged before it win, those judged after it are never reached, and
// nothing is written.
TEST(ParseCommandLine, MalformedVariablesStopInJudgingOrder) {
    // The refused value is quoted back in backticks, which keeps an empty one visible as a bare
    // pair of them.
    const std::string seed_abc = "TEST_SHUFFLE_SEED is `abc`, should be a number.";
    const std::string unit_50 =
        "Duration variable TEST_TIME_UNIT expected to have 2 numbers separated by comma, but got 50";
    // Both build on kUnstable because these variables are not consulted until -Z has been
    // accepted.
    const Env bad_seed = with(kUnstable, "TEST_SHUFFLE_SEED", "abc");
    const Env bad_time = with(kUnstable, "TEST_TIME_UNIT", "50");
    // Holds two malformed values at once. With --ensure-time the time variable is reported, as it
    // is judged before the seed; with --shuffle alone the time variables are not consulted, so the
    // empty seed is reported instead.
    const Env both = with(bad_time, "TEST_SHUFFLE_SEED", "");
    struct Case {
        std::vector<std::string> args;
        Env env;
        // Tells a bad variable (Stop) from a bad argument or shard setting (Refused). The seed
        // rows need it: `--shuffle-seed=x` is refused although the seed variable is malformed too,
        // because a seed given as an option is used in place of the variable.
        ParseOutcome::Kind kind;
        std::string message;
    } cases[] = {
        {{"-Zunstable-options"}, bad_seed, ParseOutcome::Kind::Stop, seed_abc},
        {{"-Zunstable-options", "--ignored", "--include-ignored", "--color=x", "--logfile=l"},
         bad_seed,
         ParseOutcome::Kind::Stop,
         seed_abc},
        {{"-Zunstable-options", "--shuffle-seed=x"},
         bad_seed,
         ParseOutcome::Kind::Refused,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        {{"-Zunstable-options", "--report-time", "--shuffle-seed=x", "--format=xml"},
         bad_time,
         ParseOutcome::Kind::Stop,
         unit_50},
        {{"-Zunstable-options", "--ensure-time"}, both, ParseOutcome::Kind::Stop, unit_50},
        {{"-Zunstable-options", "--report-time"},
         with(kUnstable, "TEST_TIME_DOCTEST", "3,2"),
         ParseOutcome::Kind::Stop,
         "Test execution warn time should be less or equal to the critical time"},
        {{"-Zunstable-options"},
         with(kUnstable, "TEST_SHUFFLE_SEED", "-1"),
         ParseOutcome::Kind::Stop,
         "TEST_SHUFFLE_SEED is `-1`, should be a number."},
        {{"-Zunstable-options", "--shuffle"},
         both,
         ParseOutcome::Kind::Stop,
         "TEST_SHUFFLE_SEED is ``, should be a number."},
        {{"-Zunstable-options", "-Zx", "--report-time"},
         bad_time,
         ParseOutcome::Kind::Refused,
         "Option 'Z' given more than once"},
        {{"-Zunstable-options", "--report-time", "--fail-fast=1"},
         bad_time,
         ParseOutcome::Kind::Refused,
         "Option 'fail-fast' does not take an argument"},
        // Malformed shard variables are refused before any of them.
        {{"-Zunstable-options", "--report-time"},
         with(with(bad_time, "TEST_TOTAL_SHARDS", "2"), "TEST_SHARD_INDEX", "x"),
         ParseOutcome::Kind::Refused,
         "TEST_SHARD_INDEX must be a whole number below TEST_TOTAL_SHARDS (2), got: `x`"},
    };
    // The kind and the message are checked separately, so a right text reported through the wrong
    // kind of outcome still fails.
    for (const auto& c : cases) {
        Parsed p = parse(c.args, c.env);
        EXPECT_EQ(p.outcome.kind, c.kind) << join(c.args);
        EXPECT_EQ(p.outcome.message, c.message) << join(c.args);
        // A Stop is as silent as a refusal: the row with --logfile would show a warning here if it
        // were written before the seed variable was judged.
        EXPECT_EQ(p.out, "") << join(c.args);
        EXPECT_EQ(p.err, "") << join(c.args);
    }
}

// Every field of the options, so that a whole expectation compares at once.
std::string summary(const RunOptions& o) {
    // Builds one line of name=value pairs, so a failure prints both option sets side by side. A
    // new option field has to be added here before AcceptedCommandLines can notice a wrong value
    // in it.
    std::ostringstream s;
    // Writes a list as {[a][b]}. An empty list gives {} and a list holding one empty string gives
    // {[]}, so the two cannot be confused.
    auto list = [&](const std::vector<std::string>& v) {
        s << "{";
        for (const auto& x : v) s << "[" << x << "]";
        s << "}";
    };
    // Flags come out as 0 or 1, enumerations as their integer values, and an absent thread count
    // or seed as a dash, which keeps a seed of 0 distinct from no seed.
    s << "list=" << o.list << " filters=";
    list(o.filters);
    s << " exact=" << o.filter_exact << " skip=";
    list(o.skip);
    s << " ignored=" << static_cast<int>(o.ignored_mode)
      << " exclude_should_panic=" << o.exclude_should_panic << " bench=" << o.run_benchmarks
      << " tests=" << o.run_tests << " in_process=" << o.force_run_in_process
      << " fail_fast=" << o.fail_fast << " no_capture=" << o.no_capture
      << " show_output=" << o.show_output << " color=" << static_cast<int>(o.color)
      << " format=" << static_cast<int>(o.format)
      << " threads=" << (o.test_threads ? std::to_string(*o.test_threads) : "-")
      << " shuffle=" << o.shuffle
      << " seed=" << (o.shuffle_seed ? std::to_string(*o.shuffle_seed) : "-");
    // Limits exist only when a time option was given, so their absence is part of what is
    // compared.
    if (o.time_limits) {
        const TimeLimits& t = *o.time_limits;
        // Pointers avoid copying the thresholds and give the three a fixed order in the text:
        // unit, integration, doc example.
        for (const TimeThreshold* th : {&t.unit, &t.integration, &t.doc_example}) {
            // Seconds and nanoseconds are written as two plain integers, not as a decimal
            // fraction. A warning at 10 ms and a critical time of 20 ms read
            // 0.10000000/0.20000000.
            s << " time=" << th->warn.secs << "." << th->warn.nanos << "/" << th->critical.secs
              << "." << th->critical.nanos;
        }
        // Tells --ensure-time from --report-time, which otherwise produce the same limits.
        s << " enforce=" << t.enforce;
    } else {
        // A dash marks missing limits, so they differ from limits that merely hold the default
        // values.
        s << " time=-";
    }
    s << " log=" << (o.log_file ? *o.log_file : "-");
    return s.str();
}

// Each row states only how its options differ from the defaults, as a function that edits a
// default RunOptions. Fields the function leaves alone are thereby expected to keep their
// defaults, so a side effect on another printed field fails the row.
TEST(ParseCommandLine, AcceptedCommandLines) {
    // Captured by reference in the time rows, so it has to be declared before the table and
    // outlive it.
    const TimeLimits default_limits;
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::function<void(RunOptions&)> expect;  // applied to the defaults
    } cases[] = {
        {{}, {}, [](RunOptions&) {}},
        {{"--test"}, {}, [](RunOptions&) {}},
        // Free arguments and the end of options.
        {{"a", "-q", "b"},
         {},
         [](RunOptions& o) {
             // Free arguments become filters in the order given, and an option between them does
             // not end the collection.
             o.filters = {"a", "b"};
             o.format = ReportStyle::Terse;
         }},
        {{"--", "--list", "-h"},
         {},
         [](RunOptions& o) {
             // After the bare double dash nothing is read as an option, so -h is a filter here and
             // shows no help.
             o.filters = {"--list", "-h"};
         }},
        {{"--"}, {}, [](RunOptions&) {}},
        {{"-", ""},
         {},
         [](RunOptions& o) {
             // A lone dash and an empty argument are both ordinary filters, not malformed options.
             o.filters = {"-", ""};
         }},
        {{"--skip", "a", "--skip=b", "--skip", "--"},
         {},
         [](RunOptions& o) {
             // An option that needs a value takes the next argument whatever it looks like, so the
             // last double dash is a third skip text and not the end of options.
             o.skip = {"a", "b", "--"};
         }},
        {{"--list", "--exact", "--show-output"},
         {},
         [](RunOptions& o) {
             o.list = true;
             o.filter_exact = true;
             o.show_output = true;
         }},
        {{"--include-ignored"}, {}, [](RunOptions& o) { o.ignored_mode = IgnoredMode::Include; }},
        {{"--ignored"}, {}, [](RunOptions& o) { o.ignored_mode = IgnoredMode::Only; }},
        {{"--bench"},
         {},
         [](RunOptions& o) {
             // Asking for benchmarks alone turns the tests off. The next row adds --test, which
             // keeps them on, so both run.
             o.run_benchmarks = true;
             o.run_tests = false;
         }},
        {{"--test", "--bench"}, {}, [](RunOptions& o) { o.run_benchmarks = true; }},
        // Thread counts.
        {{"--test-threads=+4"}, {}, [](RunOptions& o) { o.test_threads = 4; }},
        {{"--test-threads", "007"}, {}, [](RunOptions& o) { o.test_threads = 7; }},
        {{"--test-threads", "18446744073709551615"},
         {},
         [](RunOptions& o) { o.test_threads = UINT64_MAX; }},
        // Colour and format; an explicit format wins over --quiet.
        {{"--color", "always"}, {}, [](RunOptions& o) { o.color = ColorMode::Always; }},
        {{"--color=never"}, {}, [](RunOptions& o) { o.color = ColorMode::Never; }},
        {{"--color=auto"}, {}, [](RunOptions&) {}},
        {{"-q"}, {}, [](RunOptions& o) { o.format = ReportStyle::Terse; }},
        {{"--quiet", "--format", "pretty"}, {}, [](RunOptions&) {}},
        {{"--format=terse"}, {}, [](RunOptions& o) { o.format = ReportStyle::Terse; }},
        // Capture.
        {{"--nocapture", "--no-capture"}, {}, [](RunOptions& o) { o.no_capture = true; }},
        {{"--nocapture"}, {{"TEST_NOCAPTURE", "0"}}, [](RunOptions& o) { o.no_capture = true; }},
        {{}, {{"TEST_NOCAPTURE", "0"}}, [](RunOptions&) {}},
        {{}, {{"TEST_NOCAPTURE", ""}}, [](RunOptions& o) { o.no_capture = true; }},
        {{}, {{"TEST_NOCAPTURE", "false"}}, [](RunOptions& o) { o.no_capture = true; }},
        // Experimental options, enabled by -Z in all its spellings.
        {{"-Zunstable-options", "--format=json"},
         kUnstable,
         [](RunOptions& o) { o.format = ReportStyle::Json; }},
        {{"-Z", "unstable-options", "--format", "junit"},
         {{"TEST_UNSTABLE_OVERRIDE", ""}},
         [](RunOptions& o) { o.format = ReportStyle::Junit; }},
        {{"-qZ", "unstable-options", "--format=json"},
         kUnstable,
         [](RunOptions& o) { o.format = ReportStyle::Json; }},
        {{"--Z=unstable-options", "--fail-fast", "--force-run-in-process",
          "--exclude-should-panic"},
         kUnstable,
         [](RunOptions& o) {
             // The long spelling --Z with an equals sign opens the same gate as -Z, after which
             // these three flags are accepted without their nightly refusal.
             o.fail_fast = true;
             o.force_run_in_process = true;
             o.exclude_should_panic = true;
         }},
        // Shuffle and seed.
        {{}, with(kUnstable, "TEST_SHUFFLE", "1"), [](RunOptions&) {}},
        {{"-Zunstable-options"},
         with(kUnstable, "TEST_SHUFFLE", "1"),
         [](RunOptions& o) { o.shuffle = true; }},
        {{"-Zunstable-options"}, with(kUnstable, "TEST_SHUFFLE", "0"), [](RunOptions&) {}},
        {{"-Zunstable-options", "--shuffle"},
         with(kUnstable, "TEST_SHUFFLE", "0"),
         [](RunOptions& o) { o.shuffle = true; }},
        {{"-Zunstable-options", "--shuffle-seed=+18446744073709551615"},
         kUnstable,
         [](RunOptions& o) { o.shuffle_seed = UINT64_MAX; }},
        {{"-Zunstable-options"},
         with(kUnstable, "TEST_SHUFFLE_SEED", "42"),
         [](RunOptions& o) { o.shuffle_seed = 42; }},
        // The variable is not read without -Z, nor when the option is given.
        {{}, with(kUnstable, "TEST_SHUFFLE_SEED", "abc"), [](RunOptions&) {}},
        {{"-Zunstable-options", "--shuffle-seed", "7"},
         with(kUnstable, "TEST_SHUFFLE_SEED", "abc"),
         [](RunOptions& o) { o.shuffle_seed = 7; }},
        // Time limits.
        {{"-Zunstable-options", "--report-time"},
         kUnstable,
         [&](RunOptions& o) { o.time_limits = default_limits; }},
        {{"-Zunstable-options", "--ensure-time"},
         with(kUnstable, "TEST_TIME_UNIT", "10,+20"),
         [&](RunOptions& o) {
             // Starts from the defaults because the variable replaces just the unit pair; the
             // integration and doc example limits must stay as they were.
             o.time_limits = default_limits;
             // The variable holds milliseconds, warning time first. `10,+20` gives 10 and 20, the
             // plus sign being allowed as it is in option numbers.
             o.time_limits->unit = {Duration::from_millis(10), Duration::from_millis(20)};
             // Set by --ensure-time; the --report-time row above expects the default limits
             // without any change.
             o.time_limits->enforce = true;
         }},
        {{"-Zunstable-options"}, with(kUnstable, "TEST_TIME_DOCTEST", "bad"), [](RunOptions&) {}},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args, c.env);
        // A new default object for each row, so edits made for one row cannot leak into the next.
        RunOptions expected;
        c.expect(expected);
        // Stops the test at the first refused row, since the options of a refused outcome say
        // nothing worth comparing. The parser's message is printed to show why it refused.
        ASSERT_EQ(p.outcome.kind, ParseOutcome::Kind::Options)
            << join(c.args) << " refused: " << p.outcome.message;
        // Shard and stack settings are not looked at here; they are compared in tests of their own
        // further down.
        EXPECT_EQ(summary(p.outcome.options), summary(expected)) << join(c.args);
        EXPECT_EQ(p.out, "") << join(c.args);
        EXPECT_EQ(p.err, "") << join(c.args);
    }
}

// Covers three cases: the warning is written and the option still works, a later refusal
// suppresses the warning, and a warning that fails to be written is ignored.
TEST(ParseCommandLine, LogfileWarnsWithoutLineBreakAndStillTakesEffect) {
    Parsed p = parse({"--logfile", "out.txt", "--list"});
    ASSERT_EQ(p.outcome.kind, ParseOutcome::Kind::Options);
    EXPECT_EQ(p.outcome.options.log_file, "out.txt");
    EXPECT_TRUE(p.outcome.options.list);
    // The comparison is exact, so a line feed added to the warning in the parser would fail here.
    EXPECT_EQ(p.err, "warning: `--logfile` is deprecated");
    EXPECT_EQ(p.out, "");

    // Refused command lines never warn, even when --logfile was given.
    Parsed refused = parse({"--logfile=x", "--color=x"});
    // The bad colour is found before the warning is due, which is why the error stream stays
    // empty. Warning as soon as --logfile is seen would break this.
    EXPECT_EQ(refused.outcome.kind, ParseOutcome::Kind::Refused);
    EXPECT_EQ(refused.err, "");

    // A warning that cannot be written changes nothing.
    ParseContext context = ParseContext::process();
    // The process context would otherwise bring in its own environment, and a variable set there
    // could change the outcome. Answering unset to each name keeps the test independent of where
    // it runs.
    context.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    context.write_stderr = [](std::string_view) -> Result<void> {
        return custom_error(ErrorKind::BrokenPipe, "closed");
    };
    ParseOutcome outcome = parse_command_line({"prog", "--logfile=y"}, context);
    // Unlike help text that cannot be written, which stops the program, a lost warning leaves the
    // parse accepted with the log file in place.
    ASSERT_EQ(outcome.kind, ParseOutcome::Kind::Options);
    EXPECT_EQ(outcome.options.log_file, "y");
}

// Compares the full sequence of lookups, so an added, dropped or reordered read fails even when
// the resulting options are the same. A change to the order in which the parser consults variables
// has to be repeated in these lists.
TEST(ParseCommandLine, EnvironmentReadOnlyWhereItMatters) {
    using V = std::vector<std::string>;
    // First of all the shard variables (the TEST_ pair, the GTEST_ pair when
    // neither of those is set, and the status file the same way); last the
    // two settings that never refuse. TEST_BACKTRACE is not parsing's: it is
    // read before anything else happens.
    const V shards = {"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX",       "GTEST_TOTAL_SHARDS",
                      "GTEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE", "GTEST_SHARD_STATUS_FILE"};
    // Wraps the reads particular to one command line in the ones common to both ends. Given just
    // TEST_NOCAPTURE it yields nine names: six for the shards, that one, and the two closing
    // settings. It fits only runs with no shard variable set, since a set TEST_ one shortens the
    // first part.
    auto then_shards = [&](V reads) {
        reads.insert(reads.begin(), shards.begin(), shards.end());
        reads.insert(reads.end(), {"TEST_MIN_STACK", "XML_OUTPUT_FILE"});
        return reads;
    };
    // Without -Z: only the capture variable.
    EXPECT_EQ(parse({}, kUnstable).env_reads, then_shards(V{"TEST_NOCAPTURE"}));
    // The option has already switched capture off, so TEST_NOCAPTURE could change nothing and is
    // not consulted.
    EXPECT_EQ(parse({"--no-capture"}).env_reads, then_shards(V{}));
    // With -Z and a time option: the override, the three time variables in
    // order, then shuffle, seed and capture.
    EXPECT_EQ(
        parse({"-Zunstable-options", "--report-time"}, kUnstable).env_reads,
        then_shards(V{"TEST_UNSTABLE_OVERRIDE", "TEST_TIME_UNIT", "TEST_TIME_INTEGRATION",
                      "TEST_TIME_DOCTEST", "TEST_SHUFFLE", "TEST_SHUFFLE_SEED", "TEST_NOCAPTURE"}));
    // Options given on the command line replace their variables: neither the shuffle, seed nor
    // capture variable is read. The time variables are missing as well, because no time option was
    // given.
    EXPECT_EQ(
        parse({"-Zunstable-options", "--shuffle", "--shuffle-seed=1", "--nocapture"}, kUnstable)
            .env_reads,
        then_shards(V{"TEST_UNSTABLE_OVERRIDE"}));
    // A TEST_ shard variable set: the GTEST_ pair is not looked at.
    EXPECT_EQ(
        parse({"--no-capture"}, {{"TEST_SHARD_INDEX", "0"}, {"TEST_TOTAL_SHARDS", "1"}}).env_reads,
        (V{"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE",
           "GTEST_SHARD_STATUS_FILE", "TEST_MIN_STACK", "XML_OUTPUT_FILE"}));
}

// Exercises the pair of index and total under both prefixes. The two must be set together, the
// total must be above 0 and the index below the total, so with a total of 3 the index 2 is
// accepted and 3 is refused.
TEST(ParseCommandLine, ShardVariables) {
    struct Case {
        Env env;
        std::optional<Shard> shard;  // none with a message: refused
        // Empty in accepted rows; the loop uses this to choose which checks apply.
        std::string message;
    };
    // In Shard the index comes first and the total second, the reverse of the order in which the
    // variables are listed: a total of 3 with index 2 is Shard{2, 3}.
    const Case cases[] = {
        {{}, std::nullopt, ""},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "2"}}, Shard{2, 3}, ""},
        {{{"TEST_TOTAL_SHARDS", "+1"}, {"TEST_SHARD_INDEX", "0"}}, Shard{0, 1}, ""},
        {{{"GTEST_TOTAL_SHARDS", "9"}, {"GTEST_SHARD_INDEX", "8"}}, Shard{8, 9}, ""},
        // The TEST_ pair wins over the GTEST_ one, even a malformed GTEST_ one.
        {{{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}, {"GTEST_TOTAL_SHARDS", "x"}},
         Shard{1, 2},
         ""},
        {{{"TEST_TOTAL_SHARDS", "3"}},
         std::nullopt,
         "TEST_TOTAL_SHARDS is `3` but TEST_SHARD_INDEX is not set; set both or neither"},
        {{{"TEST_SHARD_INDEX", "0"}, {"GTEST_TOTAL_SHARDS", "2"}},
         std::nullopt,
         "TEST_SHARD_INDEX is `0` but TEST_TOTAL_SHARDS is not set; set both or neither"},
        {{{"GTEST_SHARD_INDEX", "1"}},
         std::nullopt,
         "GTEST_SHARD_INDEX is `1` but GTEST_TOTAL_SHARDS is not set; set both or neither"},
        {{{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
         std::nullopt,
         "TEST_TOTAL_SHARDS must be a whole number above 0, got: `0`"},
        {{{"TEST_TOTAL_SHARDS", "two"}, {"TEST_SHARD_INDEX", "0"}},
         std::nullopt,
         "TEST_TOTAL_SHARDS must be a whole number above 0, got: `two`"},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
         std::nullopt,
         "TEST_SHARD_INDEX must be a whole number below TEST_TOTAL_SHARDS (3), got: `3`"},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "-1"}},
         std::nullopt,
         "TEST_SHARD_INDEX must be a whole number below TEST_TOTAL_SHARDS (3), got: `-1`"},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", ""}},
         std::nullopt,
         "TEST_SHARD_INDEX must be a whole number below TEST_TOTAL_SHARDS (3), got: ``"},
    };
    for (const auto& c : cases) {
        // The command line is the same for each row, so the variables are what identifies a
        // failing one. They appear in name order, as the map sorts them, not in the order the row
        // wrote them.
        std::string vars;
        for (const auto& [k, v] : c.env) vars += k + "=" + v + " ";
        SCOPED_TRACE(vars);
        // The --logfile warning comes after the shard judgement: a refusal
        // writes nothing.
        Parsed p = parse({"--logfile=x"}, c.env);
        // An accepted row may still expect no shard at all, as the first one does, so the shard
        // cannot serve to tell acceptance from refusal.
        if (c.message.empty()) {
            ASSERT_EQ(p.outcome.kind, ParseOutcome::Kind::Options);
            EXPECT_EQ(p.outcome.options.shard, c.shard);
        } else {
            EXPECT_EQ(p.outcome.kind, ParseOutcome::Kind::Refused);
            EXPECT_EQ(p.outcome.message, c.message);
            // Would hold the --logfile warning if the parser wrote it before judging the shards.
            EXPECT_EQ(p.err, "");
        }
    }
    // The status file, with or without sharding; TEST_ first. The variable
    // that named it is kept for the refusal of a file that cannot be made.
    RunOptions both = parse({}, {{"TEST_SHARD_STATUS_FILE", "a"}, {"GTEST_SHARD_STATUS_FILE", "b"}})
                          .outcome.options;
    // With both names set the TEST_ one supplies the path and the variable name, so the two fields
    // have to come from the same lookup.
    EXPECT_EQ(both.shard_status_file, "a");
    EXPECT_EQ(both.shard_status_variable, "TEST_SHARD_STATUS_FILE");
    // With the TEST_ name unset the GTEST_ one is used, and the variable recorded changes with it.
    RunOptions gtest = parse({}, {{"GTEST_SHARD_STATUS_FILE", "b"}}).outcome.options;
    EXPECT_EQ(gtest.shard_status_file, "b");
    EXPECT_EQ(gtest.shard_status_variable, "GTEST_SHARD_STATUS_FILE");
    // Unset is reported as no value, not as an empty path.
    EXPECT_EQ(parse({}).outcome.options.shard_status_file, std::nullopt);
}

// Checks two settings read along different paths: the backtrace style by a direct call with its
// own lookup function, the stack size through a whole parse. Neither has a refusal; a text that is
// not understood falls back to a usable value.
TEST(ParseCommandLine, BacktraceAndStackSettings) {
    struct Row {
        // Null stands for an unset variable, which differs from an empty one: unset gives Note,
        // empty gives Short.
        const char* backtrace;
        BacktraceStyle style;
    };
    for (Row r : {Row{nullptr, BacktraceStyle::Note}, Row{"0", BacktraceStyle::Note},
                  Row{"1", BacktraceStyle::Short}, Row{"", BacktraceStyle::Short},
                  Row{"Full", BacktraceStyle::Short}, Row{"full", BacktraceStyle::Full}}) {
        // Begins empty for each row, so the check below sees the lookups of one call.
        std::vector<std::string> reads;
        auto lookup = [&](const char* name) -> std::optional<std::string> {
            reads.push_back(name);
            // Converted to a string so that the texts are compared and not the two pointers.
            if (r.backtrace && std::string(name) == "TEST_BACKTRACE") return r.backtrace;
            return std::nullopt;
        };
        // Unset and 0 give Note and the exact word full gives Full; any other text in the table
        // gives Short. The match is case-sensitive, so `Full` with a capital gives Short.
        EXPECT_EQ(read_backtrace_style(lookup), r.style) << (r.backtrace ? r.backtrace : "unset");
        // Exactly one lookup is allowed, which also rules out reading the same variable twice.
        EXPECT_EQ(reads, std::vector<std::string>{"TEST_BACKTRACE"});
    }
    // A stack below the minimum is raised to it; what cannot be read means the default.
    struct Stack {
        // Null again means unset, and leads to the default size.
        const char* value;
        std::size_t size;
    };
    // A readable number is raised to the minimum if it is too small, so 0 and 4096 both give
    // kMinTestStack, while 300000 is kept as it is. One past the 64-bit maximum does not fit, so
    // it counts as unreadable and gives the default instead of the largest size; `1e6` and an
    // empty text do the same.
    for (Stack r :
         {Stack{nullptr, kDefaultTestStack}, Stack{"0", kMinTestStack},
          Stack{"4096", kMinTestStack}, Stack{"+300000", 300000},
          Stack{"18446744073709551615", SIZE_MAX}, Stack{"18446744073709551616", kDefaultTestStack},
          Stack{"1e6", kDefaultTestStack}, Stack{"", kDefaultTestStack}}) {
        Env env;
        // The variable is added only when the row has a value, since an entry with empty text
        // would test a different case.
        if (r.value) env["TEST_MIN_STACK"] = r.value;
        EXPECT_EQ(parse({}, env).outcome.options.test_stack_size, r.size)
            << (r.value ? r.value : "unset");
    }
}

}  // namespace
}  // namespace runner
