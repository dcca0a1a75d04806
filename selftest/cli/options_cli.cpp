// End-to-end transcripts of the executable's command line: refusals, the
// help text, and the settings from the environment that stop the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "harness.h"

namespace {

// Besides being run, this path is expected in the usage line of the help text.
const std::string kExe = GV_GOLDEN_VELL;

// The thread number differs from run to run: "thread 'main' (TID)".
std::string mask_thread_id(const std::string& text) {
    // Positions in the runner's sources are masked too, so that editing those sources does not
    // change the expected text.
    return harness::mask(text, harness::thread_ids | harness::runner_positions);
}

// How a malformed setting stops the program: the failure of the main
// thread, then the note.
std::string setting_failure(const std::string& message) {
    // Written as it looks after masking, so it only equals standard error that has gone through
    // mask_thread_id.
    return "\nthread 'main' (TID) panicked at <runner position>:\n" + message +
           "\nnote: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n";
}

// What one run must give. err holds the masked form, while out is compared unmasked.
struct Expected {
    std::string out;
    std::string err;
    int status;
};

void expect_transcript(const std::vector<std::string>& args, const harness::Env& env,
                       const Expected& expected) {
    harness::Transcript t = harness::run(kExe, args, env);
    // The label lists arguments and settings, such as "[--format=terse][no_such_test]
    // TEST_THREADS=0", so that a failure names its run.
    std::string label;
    for (const auto& a : args) label += "[" + a + "]";
    for (const auto& [k, v] : env.set) label += " " + k + "=" + v;
    EXPECT_EQ(t.out, expected.out) << label;
    EXPECT_EQ(mask_thread_id(t.err), expected.err) << label;
    EXPECT_EQ(t.status, expected.status) << label;
}

// With this setting -Z is accepted. Without it even "-Z unstable-options" is refused, as the rows
// below show.
const std::map<std::string, std::string> kUnstable = {{"TEST_UNSTABLE_OVERRIDE", "1"}};

// Rows with two mistakes fix the order of the checks: "--fail-fast --format=bogus" is refused for
// the flag, and an unknown option wins over -h. In "--test-threads --list" the second word is
// taken as the value, hence the complaint about a digit, while "00" is a valid number and gets the
// message about 0.
TEST(OptionsCli, RefusalsGoToStandardErrorWithStatus101) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string message;
    } cases[] = {
        {{"--bogus"}, {}, "Unrecognized option: 'bogus'"},
        {{"-h", "--bogus"}, {}, "Unrecognized option: 'bogus'"},
        {{"--list=yes"}, {}, "Option 'list' does not take an argument"},
        {{"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
        {{"-h", "-h"}, {}, "Option 'help' given more than once"},
        {{"--list", "--list"}, {}, "Option 'list' given more than once"},
        {{"-Z", "unstable-options"}, {}, "the option `Z` is only accepted on the nightly compiler"},
        {{"-Z", "foo"}, kUnstable, "Unrecognized option to `Z`"},
        {{"--fail-fast", "--format=bogus"},
         {},
         "The \"fail-fast\" flag is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--shuffle-seed=abc"},
         {},
         "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z "
         "unstable-options"},
        {{"-Zunstable-options", "--shuffle-seed=abc"},
         kUnstable,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        {{"--ignored", "--include-ignored"},
         {},
         "the options --include-ignored and --ignored are mutually exclusive"},
        {{"--test-threads", "--list"},
         {},
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads=00"}, {}, "argument for --test-threads must not be 0"},
        {{"--color=AUTO"}, {}, "argument for --color must be auto, always, or never (was AUTO)"},
        {{"--format", "json"},
         {},
         "The \"json\" format is only accepted on the nightly compiler with -Z unstable-options"},
        {{"--format=xml"},
         {},
         "argument for --format must be pretty, terse, json or junit (was xml)"},
        // A refusal is reported before the --logfile warning could be.
        {{"--logfile", "x", "--color=x"},
         {},
         "argument for --color must be auto, always, or never (was x)"},
    };
    for (const auto& c : cases) {
        // Standard output must stay empty, so a refusal cannot be mistaken for results.
        expect_transcript(c.args, {c.env, {}}, {"", "error: " + c.message + "\n", 101});
    }
}

TEST(OptionsCli, HelpIsWrittenWholeWithStatus0) {
    std::string expected =
        harness::slurp(std::string(GV_SOURCE_DIR) + "/selftest/unit/options/help_expected.txt");
    const std::string first_line_end = " [OPTIONS] [FILTERS...]\n";
    // The usage line names the program by its path, which differs between builds. Everything
    // before " [OPTIONS]" in the stored text is therefore replaced by "Usage: " and the path used
    // here.
    std::size_t cut = expected.find(first_line_end);
    // Must stop the test here, as substr would throw on npos.
    ASSERT_NE(cut, std::string::npos);
    expected = "Usage: " + kExe + expected.substr(cut);

    expect_transcript({"--help"}, {}, {expected, "", 0});
    // Settings are not judged once help is asked for.
    expect_transcript({"-hq", "--format=xml", "--fail-fast"}, {}, {expected, "", 0});
}

TEST(OptionsCli, HelpThatCannotBeWrittenStopsTheProgram) {
    // bash gives kExe to $0 and --help to $@. exec replaces the shell, so the status is the
    // program's own. Every write to /dev/full fails with "No space left on device", error 28 on
    // Linux.
    harness::Transcript t =
        harness::run("/bin/bash", {"-c", "exec \"$0\" \"$@\" >/dev/full", kExe, "--help"});
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(mask_thread_id(t.err),
              setting_failure("failed printing to stdout: No space left on device (os error 28)"));
    EXPECT_EQ(t.status, 101);
}

// The frames of a stack backtrace differ from build to build: "  <frames>".
std::string mask_frames(const std::string& text) {
    return harness::mask(text, harness::backtrace_frames);
}

TEST(OptionsCli, MalformedShuffleSeedVariableStopsTheProgram) {
    // A copy, as kUnstable is shared and constant. Entries are added and erased between the runs
    // below.
    auto env = kUnstable;
    env["TEST_SHUFFLE_SEED"] = "abc";
    expect_transcript(
        {"-Zunstable-options"}, {env, {}},
        {"", setting_failure("TEST_SHUFFLE_SEED is `abc`, should be a number."), 101});
    // TEST_BACKTRACE is known before this failure: a backtrace follows it
    // instead of the note, for a listing as for a run.
    env["TEST_BACKTRACE"] = "1";
    // Runs directly instead of through expect_transcript, because the stack frames need a further
    // mask.
    harness::Transcript traced =
        harness::run(kExe, {"-Z", "unstable-options", "--list"}, {env, {}});
    EXPECT_EQ(traced.out, "");
    EXPECT_EQ(mask_frames(mask_thread_id(traced.err)),
              "\nthread 'main' (TID) panicked at <runner position>:\nTEST_SHUFFLE_SEED is `abc`, "
              "should be a number.\nstack backtrace:\n  <frames>\n");
    EXPECT_EQ(traced.status, 101);
    env.erase("TEST_BACKTRACE");
    // Without -Z the variable is never read; a filter matching nothing keeps
    // the run short.
    harness::Transcript t = harness::run(kExe, {"no_such_test"}, {env, {}});
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
}

TEST(OptionsCli, MalformedTimeVariablesStopTheProgram) {
    auto env = kUnstable;
    // Both numbers are well formed; the setting is refused because the warn time, 2000, is above
    // the critical time, 500.
    env["TEST_TIME_INTEGRATION"] = "2000,500";
    expect_transcript(
        {"-Zunstable-options", "--report-time"}, {env, {}},
        {"",
         setting_failure("Test execution warn time should be less or equal to the critical time"),
         101});

    // With several malformed, the first in reading order is named.
    env["TEST_TIME_UNIT"] = "50";
    expect_transcript({"-Zunstable-options", "--ensure-time"}, {env, {}},
                      {"",
                       setting_failure("Duration variable TEST_TIME_UNIT expected to have 2 "
                                       "numbers separated by comma, but got 50"),
                       101});

    // Harmless without a time option.
    harness::Transcript t = harness::run(kExe, {"-Zunstable-options", "no_such_test"}, {env, {}});
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
}

TEST(OptionsCli, MalformedThreadCountVariableStopsARunButNotAListing) {
    // The same malformed setting serves three runs: a plain run stops, while a listing and a run
    // with --test-threads go on.
    harness::Env env{{{"TEST_THREADS", "abc"}}, {}};
    expect_transcript(
        {}, env,
        {"", setting_failure("TEST_THREADS is `abc`, should be a positive integer."), 101});
    // 0 is a number but not a positive one. The run stops even though its filter matches no test.
    expect_transcript(
        {"--format=terse", "no_such_test"}, {{{"TEST_THREADS", "0"}}, {}},
        {"", setting_failure("TEST_THREADS is `0`, should be a positive integer."), 101});

    harness::Transcript listing = harness::run(kExe, {"--list"}, env);
    EXPECT_EQ(listing.err, "");
    EXPECT_EQ(listing.status, 0);
    // Guards against a listing that succeeds but prints nothing.
    EXPECT_NE(listing.out, "");

    // A count given on the command line keeps the malformed variable from stopping the run.
    harness::Transcript given = harness::run(kExe, {"--test-threads", "1", "no_such_test"}, env);
    EXPECT_EQ(given.err, "");
    EXPECT_EQ(given.status, 0);
}

TEST(OptionsCli, LogfileWarningHasNoLineBreak) {
    // mkdtemp writes the folder's final name over the X's, so this must be a writable array and
    // not a pointer to a literal.
    char dir_template[] = "/tmp/options_cli_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string log = std::string(dir_template) + "/log.txt";
    harness::Transcript t = harness::run(kExe, {"--logfile", log, "no_such_test"});
    // Compared whole and unmasked: a line feed after the warning would fail here.
    EXPECT_EQ(t.err, "warning: `--logfile` is deprecated");
    EXPECT_EQ(t.status, 0);
    // rmdir removes only an empty folder, so the log file has to go first.
    std::remove(log.c_str());
    rmdir(dir_template);
}

}  // namespace
