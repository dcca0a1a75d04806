// The golden suite against the reference tool and against stand-ins that
// play each fault, with exact messages and real source positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#endif

#include "runner/platform/env.h"
#include "runner/platform/files.h"
#include "runner/platform/os_error.h"
#include "scratch_root.h"

namespace {

using scratch::EnvGuard;

// What the compiler records as the suite's file, and the table's native form.
const std::string GOLDEN_SOURCE_FILE = "tests/golden_vell.cpp";
// The suite's file name appears in two spellings. The position inside a caught failure keeps '/'
// and is compared with GOLDEN_SOURCE_FILE, while the table's source_path and the position printed
// in the captured output use the platform's separator and are compared with this one.
const std::string GOLDEN_SOURCE_PATH_TEXT =
    std::string("tests") + runner::platform::path_separator() + "golden_vell.cpp";

// The system's words for error 2, a missing file (Windows and Wine word it
// differently, so there it is the system's own text).
#ifdef _WIN32
const std::string kNotFound = runner::platform::os_error(2).message;
#else
// Just the system's words. Each test adds the error number itself, because it stands in front for
// a failed start ("os error 2 [not found]: ...") and behind for a failed read ("... (os error
// 2)").
const std::string kNotFound = "No such file or directory";
#endif

// The two tests that pipe through bash. On Windows bash is an optional extra
// (and under Wine it cannot start the tool), so these self-tests leave it out.
#ifdef _WIN32
constexpr bool kBashUsable = false;
#else
constexpr bool kBashUsable = true;
#endif
// Tests are matched by name, so a new table entry that pipes through bash has to be added here
// too, or it will be run where kBashUsable is false.
bool needs_bash(std::string_view name) {
    return name == "golden_deliver" || name == "golden_deliver_no_target";
}
// GTEST_SKIP returns from the enclosing function, so this has to stand directly in a test body. At
// the top it skips the whole test; at the bottom it lets the cases that can run be checked first
// and then reports the test as skipped.
#define SKIP_WITHOUT_BASH() \
    if (!kBashUsable) GTEST_SKIP() << "the shell-form tests need bash, not counted on under Windows"

// A path as the tool's path text shows it: backslashes become '/'.
std::string slashed(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The names of the tests, from the table itself: nothing here lists them.
std::vector<std::string> names() {
    std::vector<std::string> list;
    for (const auto& t : golden::test_table()) list.emplace_back(t.name);
    return list;
}

TEST(SuiteTable, NamesInByteOrderAndPositionsAreThoseOfTheSource) {
    auto table = golden::test_table();
    // Without this an empty table would pass, since the loop below would check nothing.
    ASSERT_FALSE(table.empty());
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& t = table[i];
        // Ascending byte order, each name once, each with its exit-code file.
        if (i > 0) {
            EXPECT_LT(table[i - 1].name, t.name);
        }
        // This has to stop the test: the substr(7) below cuts off the seven characters of
        // "golden_", turning "golden_setup" into "setup.exitcode", and would throw on a name
        // shorter than that.
        ASSERT_TRUE(t.name.starts_with("golden_")) << t.name;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(GV_SOURCE_DIR) / "tests/golden/vell" /
                                            (std::string(t.name.substr(7)) + ".exitcode")))
            << t.name;
        EXPECT_EQ(t.source_path, GOLDEN_SOURCE_PATH_TEXT);
        EXPECT_EQ(t.kind, runner::TestKind::Integration);
        EXPECT_EQ(t.end_line, t.start_line);
        // Columns count from 1 and end_col is exclusive. "GOLDEN_TEST(" takes 12 characters, so a
        // name starts at column 13; "golden_setup" is 12 long and gives end_col 25, which makes
        // line[24] the closing parenthesis checked below.
        EXPECT_EQ(t.end_col, t.start_col + t.name.size());
        EXPECT_FALSE(t.ignore);
        EXPECT_EQ(t.expected_failure.mode, runner::ExpectedFailure::Mode::None);
        // The name stands at the recorded column and ends just before end_col.
        std::string line = scratch::source_line(t.start_line);
        // Makes the substr calls and the index end_col - 1 below valid; a position past the end of
        // the line stops the test here instead of reading out of range.
        ASSERT_GE(line.size(), t.end_col) << t.name;
        EXPECT_EQ(line.substr(t.start_col - 1, t.name.size()), t.name) << "line " << t.start_line;
        EXPECT_EQ(line.substr(0, t.start_col - 1), "GOLDEN_TEST(") << t.name;
        EXPECT_EQ(line[t.end_col - 1], ')') << t.name;
    }
}

TEST(Suite, AllNinePassAgainstTheReferenceTool) {
    scratch::reset();
    EnvGuard env;
    // With the variable unset the suite falls back to the default location, which is where reset()
    // has just copied the reference tool.
    env.unset("VELL_BINARY");
    for (const auto& name : names()) {
        if (!kBashUsable && needs_bash(name)) continue;
        auto outcome = scratch::run_test(name);
        EXPECT_TRUE(outcome.passed) << name << ": " << outcome.message;
        // A passing run must be silent: anything the suite or fixture notes along the way would
        // show up in the captured text.
        EXPECT_EQ(outcome.captured, "") << name;
    }
    // Placed after the loop so that the tests without bash are still judged; only then is the
    // result marked as skipped instead of passing for a full run.
    SKIP_WITHOUT_BASH();
}

// One row of the fault table. Everything a row leaves out keeps its normal state: golden files
// come fresh from reset(), and a STANDIN_* variable not named is not touched.
struct FaultCase {
    std::string test;
    std::vector<std::pair<std::string, std::string>> env;     // STANDIN_* for the stand-in
    std::vector<std::pair<std::string, std::string>> golden;  // golden files to overwrite
    std::string message;                                      // {root} stands for the scratch root
    std::string call;  // what the source holds at the reported position
};

// "{golden}/" stands for the golden directory and the separator the suite
// joins a file name with.
std::string fill(std::string text) {
    // The mark includes its '/' so that the platform's separator can take its place. Only the
    // first occurrence is replaced, and a message without the mark comes back unchanged.
    const std::string mark = "{golden}/";
    size_t at = text.find(mark);
    if (at != std::string::npos)
        text.replace(at, mark.size(),
                     scratch::golden().string() + runner::platform::path_separator());
    return text;
}

const char* kHint = "No online listeners. Pass --all to include offline.";

TEST(Suite, EachFaultFailsWithItsMessageAtTheCheck) {
    // Several rows sit exactly on a boundary. 1 << 20 blanks plus "0" make 1048577 bytes, one more
    // than the 1048576 allowed; 2147483648 and -2147483649 are one step outside the 32-bit range.
    // The row with "x\r\n" against "x\n" pins that stdout is compared byte for byte, with no
    // line-end conversion.
    const std::vector<FaultCase> cases = {
        {"golden_list_empty",
         {{"STANDIN_EXIT", "3"}},
         {},
         "assertion `left == right` failed: exit code mismatch for list_empty\n  left: 3\n right: 0",
         "check_exit_code("},
        {"golden_list_empty",
         {{"STANDIN_STDOUT", "x\\r\\n"}, {"STANDIN_STDERR", kHint}},
         {{"list_empty.stdout", "x\n"}},
         "assertion `left == right` failed\n  left: [120, 13, 10]\n right: [120, 10]",
         "check_stdout("},
        {"golden_list_empty",
         {{"STANDIN_STDOUT", "listeners: 0\\n"}, {"STANDIN_STDERR", "no\\xffpe"}},
         {},
         "list_empty stderr should contain the LIST-05 hint, got: no\xEF\xBF\xBDpe",
         "check_marker("},
        {"golden_unknown_cmd",
         {{"STANDIN_EXIT", "2"}, {"STANDIN_STDERR", "bad\\n"}},
         {},
         "unknown_cmd stderr should mention 'foobar', got: bad\n",
         "check_marker("},
        {"golden_unknown_cmd",
         {{"STANDIN_EXIT", "2"}, {"STANDIN_STDERR", "foobar?"}},
         {},
         "unknown_cmd stderr should contain 'Usage:', got: foobar?",
         "check_marker("},
        {"golden_stop_nonexistent",
         {{"STANDIN_STDERR", "STOPPED:other"}},
         {},
         "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: STOPPED:other",
         "check_marker("},
        {"golden_setup",
         {{"STANDIN_STDERR", "READY:testid"}},
         {},
         "assertion failed: home.path().join(\".kiv/vellery/testid/ready\").exists()",
         "check_true("},
        // The listener's folder alone is not the ready file.
        {"golden_setup",
         {{"STANDIN_STDERR", "READY:testid"}, {"STANDIN_READY", "folder"}},
         {},
         "assertion failed: home.path().join(\".kiv/vellery/testid/ready\").exists()",
         "check_true("},
        {"golden_setup",
         {{"STANDIN_STDERR", "starting\\nREADY:testid\\n"}},
         {{"setup.exitcode", "\xff\n"}},
         "Failed to read {golden}/setup.exitcode: stream did not contain valid UTF-8",
         "read_golden("},
        {"golden_setup",
         {{"STANDIN_STDERR", "READY:testid"}},
         {{"setup.exitcode", std::string(1 << 20, ' ') + "0"}},
         "Failed to read {golden}/setup.exitcode: file is larger than 1048576 bytes",
         "read_golden("},
        {"golden_stop_all",
         {},
         {{"stop_all.exitcode", ""}},
         "expected a success value, found an error: exit code parse error: cannot parse a number "
         "from empty text",
         "raise_failure("},
        {"golden_stop_all",
         {},
         {{"stop_all.exitcode", "0x1"}},
         "expected a success value, found an error: exit code parse error: invalid digit in number",
         "raise_failure("},
        {"golden_stop_all",
         {},
         {{"stop_all.exitcode", "2147483648"}},
         "expected a success value, found an error: exit code parse error: number too large for "
         "a 32-bit signed integer",
         "raise_failure("},
        {"golden_stop_all",
         {},
         {{"stop_all.exitcode", "-2147483649\n"}},
         "expected a success value, found an error: exit code parse error: number too small for "
         "a 32-bit signed integer",
         "raise_failure("},
        {"golden_deliver_no_target",
         {{"STANDIN_EXIT", "1"}, {"STANDIN_STDERR", "NO_PERCH:other"}},
         {},
         "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: NO_PERCH:other",
         "check_marker("},
        {"golden_deliver",
         {{"STANDIN_STDERR", "SENT:recvr"}, {"STANDIN_EXIT", "4"}},
         {},
         "assertion `left == right` failed: exit code mismatch for deliver\n  left: 4\n right: 0",
         "check_exit_code("},
    };
    for (const auto& c : cases) {
        if (!kBashUsable && needs_bash(c.test)) continue;
        scratch::reset(/*standin_as_tool=*/true);
        // Declared inside the loop so that its destructor clears this row's STANDIN_* settings
        // before the next row starts, also when an ASSERT leaves the test early.
        EnvGuard env;
        env.set("VELL_BINARY", GV_STANDIN);
        for (const auto& [k, v] : c.env) env.set(k, v);
        for (const auto& [file, bytes] : c.golden) scratch::write(scratch::golden() / file, bytes);
        auto outcome = scratch::run_test(c.test);
        SCOPED_TRACE(c.test + " / " + c.call);
        EXPECT_FALSE(outcome.passed);
        EXPECT_EQ(outcome.message, fill(c.message));
        EXPECT_EQ(outcome.where.file, GOLDEN_SOURCE_FILE);
        std::string line = scratch::source_line(outcome.where.line);
        // The compiler places a call at its opening parenthesis: the check's
        // name and "(" end exactly at the reported column.
        ASSERT_GE(outcome.where.column, c.call.size());
        // The column counts from 1 and names the "(", so subtracting the length gives the
        // zero-based start of the call. For "check_stdout(" (13 characters) indented by four, the
        // column is 17 and the text starts at index 17 - 13 = 4. The ASSERT above keeps the
        // unsigned subtraction from wrapping.
        EXPECT_EQ(line.substr(outcome.where.column - c.call.size(), c.call.size()), c.call) << line;
        // The failure message is in the captured output, with its position.
        std::string pos = GOLDEN_SOURCE_PATH_TEXT + ":" + std::to_string(outcome.where.line) + ":" +
                          std::to_string(outcome.where.column) + ":\n" + fill(c.message) + "\n";
        // Searched for, not compared whole, because the captured output may hold other text around
        // the failure. The expected form is path:line:column: on one line and the message on the
        // next.
        EXPECT_NE(outcome.captured.find(pos), std::string::npos) << outcome.captured;
    }
    SKIP_WITHOUT_BASH();
}

TEST(Suite, AcceptedExitCodeForms) {
    // A golden code may carry white space on either side and a plus sign. The bytes C2 A0 are a
    // no-break space in UTF-8, so trimming has to know more than the ASCII blanks.
    for (const char* text : {"0\n", "0\r\n", "  0  ", "+0", "\t0\xC2\xA0"}) {
        scratch::reset(true);
        EnvGuard env;
        env.set("VELL_BINARY", GV_STANDIN);
        scratch::write(scratch::golden() / "stop_all.exitcode", text);
        EXPECT_TRUE(scratch::run_test("golden_stop_all").passed) << text;
    }
    scratch::reset(true);
    EnvGuard env;
    env.set("VELL_BINARY", GV_STANDIN);
    // A negative golden code is valid and parses to -1. Whether a tool can ever match it depends
    // on how many bits of the exit value the platform keeps, hence the two branches.
    scratch::write(scratch::golden() / "stop_all.exitcode", "-1\n");
#ifdef _WIN32
    env.set("STANDIN_EXIT", "-1");  // Windows keeps all 32 bits: the code is -1
    EXPECT_TRUE(scratch::run_test("golden_stop_all").passed);
#else
    env.set("STANDIN_EXIT", "-1");  // exit value 255 here: a different code from -1
    // POSIX hands the parent only the low eight bits of an exit value, and -1 & 0xFF is 255. The
    // golden number is not reduced the same way, so the two differ.
    EXPECT_EQ(
        scratch::run_test("golden_stop_all").message,
        "assertion `left == right` failed: exit code mismatch for stop_all\n  left: 255\n right: -1");
#endif
}

#ifndef _WIN32
// A tool ended by a signal has no exit code and is shown as -1. Comparing the numbers alone would
// let a golden "-1" match it, so the suite must fail even when left and right print the same, and
// the extra last line tells the reader why. The stderr and ready settings give setup what its
// other checks look for.
TEST(Suite, AToolEndedByASignalMatchesNoGoldenCodeNotEvenMinusOne) {
    scratch::reset(true);
    EnvGuard env;
    env.set("VELL_BINARY", GV_STANDIN);
    env.set("STANDIN_STDERR", "READY:testid");
    env.set("STANDIN_READY", "1");
    env.set("STANDIN_KILL", "1");
    for (const char* golden : {"-1\n", "0\n"}) {
        scratch::write(scratch::golden() / "setup.exitcode", golden);
        // The message shows the parsed number, not the file's text, so the newline of "-1\n" does
        // not appear.
        std::string right = golden[0] == '-' ? "-1" : "0";
        EXPECT_EQ(
            scratch::run_test("golden_setup").message,
            "assertion `left == right` failed: exit code mismatch for setup\n  left: -1\n right: " +
                right + "\nthe tool was ended by signal 9 (SIGKILL)");
    }
}

TEST(Suite, AGoldenFileThatIsNotARegularFileFailsWithoutWaiting) {
    // Opening a FIFO for reading would wait for a writer for ever.
    scratch::reset();
    EnvGuard env;
    env.unset("VELL_BINARY");
    auto fifo = scratch::golden() / "stop_all.exitcode";
    // mkfifo fails if the path exists, so the copied golden file has to go first. The same path is
    // then reused for the symlink and the directory.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(scratch::run_test("golden_stop_all").message,
              "Failed to read " + fifo.string() + ": not a regular file");
    std::filesystem::remove(fifo);
    // Reading /dev/zero never reaches an end. The link itself is harmless; what counts is the kind
    // of file it leads to, while the message names the link's own path.
    std::filesystem::create_symlink("/dev/zero", fifo);
    EXPECT_EQ(scratch::run_test("golden_stop_all").message,
              "Failed to read " + fifo.string() + ": not a regular file");
    // Reading a directory ends at once with the system's own error: that one.
    std::filesystem::remove(fifo);
    // A directory is not a regular file either, yet it must give the system's error and not the
    // text used above, so the suite has to tell the two situations apart.
    std::filesystem::create_directory(fifo);
    EXPECT_EQ(scratch::run_test("golden_stop_all").message,
              "Failed to read " + fifo.string() + ": Is a directory (os error 21)");
}
#endif

TEST(Suite, ExitCodeParserKinds) {
    using golden::IntErrorKind;
    // kind is compared only when value is empty; in the rows that parse, the {} is a filler and is
    // not looked at.
    struct Row {
        const char* text;
        std::optional<int32_t> value;
        IntErrorKind kind;
    };
    // Both ends of the 32-bit range and the first value beyond each are listed. A lone sign is an
    // invalid digit, not empty text. A byte order mark is not trimmed as white space, so "1"
    // behind it fails; its literal is split because "\xBF1" would be read as one longer hex
    // escape.
    const Row rows[] = {
        {"0", 0, {}},
        {"+0", 0, {}},
        {"-1", -1, {}},
        {"-2147483648", INT32_MIN, {}},
        {"2147483647", INT32_MAX, {}},
        {"", std::nullopt, IntErrorKind::Empty},
        {"-", std::nullopt, IntErrorKind::InvalidDigit},
        {"+", std::nullopt, IntErrorKind::InvalidDigit},
        {"1 2", std::nullopt, IntErrorKind::InvalidDigit},
        {"1_000", std::nullopt, IntErrorKind::InvalidDigit},
        {"\xEF\xBB\xBF"
         "1",
         std::nullopt, IntErrorKind::InvalidDigit},
        {"2147483648", std::nullopt, IntErrorKind::TooLarge},
        {"-2147483649", std::nullopt, IntErrorKind::TooSmall},
    };
    for (const auto& r : rows) {
        IntErrorKind kind{};
        auto v = golden::parse_i32(golden::trim_white_space(r.text), &kind);
        EXPECT_EQ(v, r.value) << r.text;
        if (!r.value) {
            EXPECT_EQ(kind, r.kind) << r.text;
        }
    }
    // Trimming covers multi-byte white space on both sides: U+3000 in front, U+2029 and a newline
    // behind. The literal is split before the 5 because 5 is a hex digit and would be taken into
    // the escape.
    EXPECT_EQ(golden::trim_white_space(" \xE3\x80\x80"
                                       "5\xE2\x80\xA9\n"),
              "5");
}

TEST(Suite, MissingGoldenFileFailsOnlyItsCase) {
    scratch::reset();
    // Removed after the reset so that one test alone lacks its file. golden_setup passing at the
    // end shows that a test reads its own golden files and does not need the others.
    std::filesystem::remove(scratch::golden() / "stop_all.exitcode");
    EnvGuard env;
    env.unset("VELL_BINARY");
    EXPECT_EQ(scratch::run_test("golden_stop_all").message,
              "Failed to read " + (scratch::golden() / "stop_all.exitcode").string() + ": " +
                  kNotFound + " (os error 2)");
    EXPECT_TRUE(scratch::run_test("golden_setup").passed);
}

// Where a start failure is reported: at the test's own call of the run.
void expect_at_the_run(const scratch::Outcome& outcome, std::string_view call) {
    EXPECT_EQ(outcome.where.file, GOLDEN_SOURCE_FILE);
    std::string line = scratch::source_line(outcome.where.line);
    EXPECT_TRUE(line.substr(0, outcome.where.column).ends_with(call)) << line;
    EXPECT_TRUE(line.starts_with("    ")) << line;  // inside a block
}

TEST(Suite, StartFailuresUseTheCaseText) {
    scratch::reset();
    EnvGuard env;
    env.set("VELL_BINARY", "/nonexistent/vell");
    auto outcome = scratch::run_test("golden_list_empty");
    EXPECT_EQ(outcome.message, "failed to run vell.sh list: os error 2 [not found]: " + kNotFound);
    expect_at_the_run(outcome, "run(");
    env.set("VELL_BINARY", "");  // set but empty: no fallback to the default tool
    outcome = scratch::run_test("golden_setup");
    EXPECT_EQ(outcome.message,
              "failed to run vell.sh setup testid: os error 2 [not found]: " + kNotFound);
    expect_at_the_run(outcome, "run(");
    // golden_deliver's first run uses VELL_BINARY; its start failure has its own text.
    outcome = scratch::run_test("golden_deliver");
    EXPECT_EQ(outcome.message, "setup recvr failed: os error 2 [not found]: " + kNotFound);
    expect_at_the_run(outcome, "run(");
}

TEST(Suite, WithoutBashOnlyTheShellFormTestsFail) {
    scratch::reset();
    EnvGuard env;
    env.unset("VELL_BINARY");
    env.set("PATH", "/nonexistent");
    for (const auto& name : names()) {
        auto outcome = scratch::run_test(name);
        if (name == "golden_deliver") {
            EXPECT_EQ(outcome.message, "deliver failed: os error 2 [not found]: " + kNotFound);
            expect_at_the_run(outcome, "run_shell(");
        } else if (name == "golden_deliver_no_target") {
            EXPECT_EQ(outcome.message,
                      "deliver_no_target failed: os error 2 [not found]: " + kNotFound);
            expect_at_the_run(outcome, "run_shell(");
        } else {
            EXPECT_TRUE(outcome.passed) << name << ": " << outcome.message;
        }
    }
}

TEST(Suite, DeliverIgnoresTheSetupRunButNotTheDeliverRun) {
    // The setup run fails (exit 9) and is not judged; the deliver run is.
    SKIP_WITHOUT_BASH();
    scratch::reset();
    EnvGuard env;
    env.set("VELL_BINARY", GV_STANDIN);
    // Only the setup run exits with 9. If it were judged, the message below would show left: 9
    // instead of 6.
    env.set("STANDIN_EXIT_IF", "setup=9");
    env.set("STANDIN_STDERR", "SENT:recvr");
    env.set("STANDIN_EXIT", "6");
    auto outcome = scratch::run_test("golden_deliver");
    EXPECT_EQ(
        outcome.message,
        "assertion `left == right` failed: exit code mismatch for deliver\n  left: 6\n right: 0");
    // The setup run still exits with 9 here, so passing shows that the deliver run's code alone
    // decides.
    env.set("STANDIN_EXIT", "0");
    EXPECT_TRUE(scratch::run_test("golden_deliver").passed);
}

TEST(Fixture, CommandsAndSettingsNameTheRightTool) {
    scratch::reset();
    EnvGuard env;
    using Env = std::vector<std::pair<std::string, std::string>>;
    // Unset: the default location everywhere.
    env.unset("VELL_BINARY");
    {
        golden::Home home = golden::make_home();
        std::string tool = golden::default_tool_path();
        EXPECT_EQ(tool, scratch::tool().string());
        const std::string text = slashed(tool);
        auto direct = golden::tool_command(home.path());
        EXPECT_EQ(direct.program, tool);
        EXPECT_EQ(direct.env,
                  (Env{{"HOME", home.path()},
                       {"USERPROFILE", home.path()},
                       {"KIV_HOME", home.path() + runner::platform::path_separator() + ".kiv"},
                       {"VELL", text},
                       {"LIVE", text + " live"}}));
        auto shell = golden::shell_command(home.path(), "echo 'msg' | {} deliver nosuchid fromid");
        EXPECT_EQ(shell.program, "bash");
        EXPECT_EQ(shell.args,
                  (std::vector<std::string>{"-O", "lastpipe", "-c",
                                            "echo 'msg' | exec " + text + " deliver nosuchid fromid"}));
        EXPECT_EQ(shell.env[3], (std::pair<std::string, std::string>{"VELL", text}));
        EXPECT_EQ(
            scratch::read(home.path() + "/.mivra/settings.json"),
            "{\"env\":{\"VELL\":\"" + text + "\",\"LIVE\":\"" + text + " live\"},\"hooks\":{}}");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1);
    }
    // Set: that tool everywhere, direct runs, pipelines (quoted for bash when
    // it must be) and the settings file alike.
    env.set("VELL_BINARY", "/opt/other tool/vell");
    golden::Home home = golden::make_home();
    auto direct = golden::tool_command(home.path());
    EXPECT_EQ(direct.program, "/opt/other tool/vell");
    EXPECT_EQ(direct.env[3], (std::pair<std::string, std::string>{"VELL", "/opt/other tool/vell"}));
    EXPECT_EQ(direct.env[4],
              (std::pair<std::string, std::string>{"LIVE", "/opt/other tool/vell live"}));
    auto shell = golden::shell_command(home.path(), "echo 'msg' | {} deliver nosuchid fromid");
    EXPECT_EQ(shell.args,
              (std::vector<std::string>{
                  "-O", "lastpipe", "-c",
                  "echo 'msg' | exec '/opt/other tool/vell' deliver nosuchid fromid"}));
    EXPECT_EQ(shell.env, direct.env);
    EXPECT_EQ(scratch::read(home.path() + "/.mivra/settings.json"),
              "{\"env\":{\"VELL\":\"/opt/other tool/vell\",\"LIVE\":\"/opt/other tool/vell "
              "live\"},\"hooks\":{}}");
}

#ifndef _WIN32
// What bash reads about itself reaches bash emptied (it then means
// nothing) and the tool as it is, through env; the tool's own variables are
// as in the direct runs. (In the environment's order, which Windows sorts.)
TEST(Fixture, BashsOwnSettingsAreEmptiedForBashAndHandedToTheTool) {
    EnvGuard env;
    for (const std::string& name : runner::platform::env_names()) {
        if (name.starts_with("BASH") || name == "ENV" || name == "SHELLOPTS" ||
            name == "EXECIGNORE") {
            env.unset(name);
        }
    }
    env.set("VELL_BINARY", "/opt/vell");
    env.set("SHELLOPTS", "monitor");
    env.set("BASH_FUNC_exec%%", "() { echo '$x'; }");
    golden::Home home = golden::make_home();
    auto direct = golden::tool_command(home.path());
    auto shell = golden::shell_command(home.path(), "echo 'msg' | {} deliver nosuchid fromid");
    EXPECT_EQ(shell.args.back(),
              "echo 'msg' | exec env SHELLOPTS=monitor 'BASH_FUNC_exec%%=() { echo '\\''$x'\\''; }' "
              "/opt/vell deliver nosuchid fromid");
    auto expected = direct.env;
    expected.emplace_back("SHELLOPTS", "");
    expected.emplace_back("BASH_FUNC_exec%%", "");
    EXPECT_EQ(shell.env, expected);
    // env would take a path with '=' for one more variable: refused, naming why.
    env.set("VELL_BINARY", "/opt/a=b/vell");
    try {
        (void)golden::shell_command(home.path(), "{} x");
        ADD_FAILURE() << "a path with '=' was handed to env";
    } catch (const runner::TestFailure& failure) {
        EXPECT_EQ(failure.message(),
                  "the tool's path holds '=', so `env` cannot start it with bash's own settings "
                  "from the environment (SHELLOPTS, BASH_FUNC_exec%%); unset them, or name the "
                  "tool by a path without '='");
    }
}
#endif

#ifndef _WIN32
TEST(Fixture, AToolPathThatIsNotUtf8IsStillTheToolJudged) {
    // The bytes name the tool; the texts shown to it use U+FFFD.
    SKIP_WITHOUT_BASH();
    scratch::reset(true);
    auto odd = std::filesystem::path(GV_BUILD_DIR) / "odd-tool" / "v\xffll";
    std::filesystem::create_directories(odd.parent_path());
    std::filesystem::copy_file(GV_STANDIN, odd, std::filesystem::copy_options::overwrite_existing);
    EnvGuard env;
    env.set("VELL_BINARY", odd.string());
    env.set("STANDIN_EXIT", "7");
    for (const auto& name : names()) {
        auto outcome = scratch::run_test(name);
        EXPECT_NE(outcome.message.find("left: 7\n"), std::string::npos)
            << name << ": " << outcome.message;
    }
    golden::Home home = golden::make_home();
    auto shell = golden::shell_command(home.path(), "{} x");
    EXPECT_EQ(shell.args.back(), "exec '" + odd.string() + "' x");
    EXPECT_EQ(golden::tool_command(home.path()).env[3].second,
              odd.parent_path().string() + "/v\xEF\xBF\xBDll");
}
#endif

#ifndef _WIN32
// How many of the noted processes still exist.
int still_there(const std::filesystem::path& noted) {
    int left = 0;
    for (const auto& e : std::filesystem::directory_iterator(noted)) {
        if (::kill(static_cast<pid_t>(std::stol(e.path().filename().string())), 0) == 0) ++left;
    }
    return left;
}
#endif

TEST(Fixture, AProcessLeftHoldingTheOutputIsNotWaitedForBeyondTheGrace) {
    scratch::reset(true);
    EnvGuard env;
    env.set("VELL_BINARY", GV_STANDIN);
    env.set("STANDIN_STDOUT", "early");
    env.set("STANDIN_LEAK_MS", "4000");
    env.set("GOLDEN_LEAK_TIMEOUT_MS", "100");
#ifndef _WIN32
    const auto noted = std::filesystem::path(GV_BUILD_DIR) / "left-holding-the-output";
    std::filesystem::remove_all(noted);
    std::filesystem::create_directories(noted);
    env.set("STANDIN_PID_DIR", noted.string());
    auto outcome = scratch::run_test("golden_stop_all");
    // The tool and the process it left, which the runner's hold on the
    // test's processes ended with the test rather than let it sleep on.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(noted), {}), 2);
    EXPECT_EQ(still_there(noted), 0);
#else
    auto outcome = scratch::run_test("golden_stop_all");
#endif
    EXPECT_TRUE(outcome.passed) << outcome.message;
    const std::string note =
        " stop --all` exited, but a process it left behind still held its "
        "output 100 ms later; the rest of its output was not read\n";
#ifdef _WIN32
    EXPECT_TRUE(outcome.captured.ends_with(note)) << outcome.captured;
#else
    EXPECT_EQ(outcome.captured, "note: `" + std::string(GV_STANDIN) + note);
#endif
    env.set("GOLDEN_LEAK_TIMEOUT_MS", "1e3");
    EXPECT_EQ(scratch::run_test("golden_stop_all").message,
              "GOLDEN_LEAK_TIMEOUT_MS must be a whole number of milliseconds (0 to 4294967295), "
              "got: `1e3`");
}

TEST(Fixture, UnsetTheGraceIsASecond) {
    // What a process left behind writes 300 ms after the tool exited is
    // still read: list_empty's stdout comes in two parts.
    scratch::reset(true);
    EnvGuard env;
    env.unset("GOLDEN_LEAK_TIMEOUT_MS");
    env.set("VELL_BINARY", GV_STANDIN);
    env.set("STANDIN_STDOUT", "listeners: ");
    env.set("STANDIN_STDERR", kHint);
    // 300 ms lies well inside the default second. "listeners: " and the late "0\n" join to
    // "listeners: 0\n", the stdout list_empty expects; a shorter grace would lose the second part
    // and add a note to the captured output.
    env.set("STANDIN_LEAK_MS", "300");
    env.set("STANDIN_LATE_STDOUT", "0\\n");
    auto outcome = scratch::run_test("golden_list_empty");
    EXPECT_TRUE(outcome.passed) << outcome.message;
    EXPECT_EQ(outcome.captured, "");
}

TEST(Fixture, HomesAreRemovedWhetherTheTestPassesOrFails) {
    auto tmp = std::filesystem::path(GV_BUILD_DIR) / "homes-check";
    std::filesystem::remove_all(tmp);
    std::filesystem::create_directories(tmp);
    scratch::reset(true);
    EnvGuard env;
    // Pointing the temporary path at a private, emptied folder makes the last check exact:
    // whatever is left in it can only come from the runs below.
    env.set("TMPDIR", tmp.string());
#ifdef _WIN32
    env.set("TMP", tmp.string());  // where the system's temporary path comes from
#endif
    env.set("VELL_BINARY", GV_STANDIN);
    EXPECT_TRUE(scratch::run_test("golden_stop_all").passed);
    env.set("STANDIN_EXIT", "5");
    EXPECT_FALSE(scratch::run_test("golden_stop_all").passed);
    env.set("STANDIN_EXIT", "0");
    env.set("STANDIN_READY", "1");
    env.set("STANDIN_STDERR", "READY:testid");
    // This run leaves a ready file several folders deep in its home, so removal has to take the
    // whole tree and not just an empty folder.
    EXPECT_TRUE(scratch::run_test("golden_setup").passed);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

}  // namespace

namespace {

// The stdout mismatch message is written in one pass from a table; here it
// is set against the plain way of writing it, for every byte value, either
// side empty, and a side long enough to leave the table's short cases.
TEST(Suite, StdoutMismatchMessageListsEveryByteValue) {
    // Going through unsigned char matters where char is signed: '\xff' must be listed as 255, not
    // -1. An empty side gives "[]" and "x\n" gives "[120, 10]".
    auto list = [](const std::string& bytes) {
        std::string text = "[";
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i) text += ", ";
            text += std::to_string(static_cast<unsigned char>(bytes[i]));
        }
        return text + "]";
    };
    std::string every;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach 256.
    for (int v = 0; v < 256; ++v) every += static_cast<char>(v);
    // The long side makes 100000 numbers of three digits with ", " between them and brackets
    // around, 500000 characters in all, so an error in sizing the message would show.
    const std::vector<std::pair<std::string, std::string>> sides = {
        {every, ""},
        {"", every},
        {"", ""},
        {"x\r\n", "x\n"},
        {std::string(100000, '\xff'), "\x01"}};
    for (const auto& [left, right] : sides) {
        EXPECT_EQ(
            golden::stdout_mismatch_message(left, right),
            "assertion `left == right` failed\n  left: " + list(left) + "\n right: " + list(right));
    }
}

// A large mismatch's message reaches the report in its own storage: it has
// room for the failure's first line and note, and the capture puts them
// around it there (CaptureBuffer::take), so it is never copied nor grown.
TEST(Suite, AStdoutMismatchMessageIsReportedWithoutACopy) {
    std::string message = golden::stdout_mismatch_message(std::string(size_t{1} << 20, 'o'), "x\n");
    const char* storage = message.data();
    const std::string expected = message;
    auto sink = std::make_shared<runner::CaptureBuffer>();
    runner::set_capture(sink);
    try {
        runner::raise_failure(std::move(message));
    } catch (const runner::TestFailure&) {
    }
    runner::set_capture(nullptr);
    const std::string report = sink->take();
    EXPECT_EQ(static_cast<const void*>(report.data()), static_cast<const void*>(storage));
    EXPECT_NE(report.find("panicked at "), std::string::npos);
    EXPECT_NE(report.find(expected), std::string::npos);
}

}  // namespace
