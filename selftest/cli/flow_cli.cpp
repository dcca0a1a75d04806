// End-to-end transcripts of the workflow switches: explained failures,
// recording golden files, the tool time limit, sharding, refused values,
// and the plain output when none of them is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using harness::Env;
using harness::Transcript;

// The suite built with its usual paths. The tests of refused settings and of sharding run it,
// since they change no golden file; the others run the scratch build below, which looks for its
// golden files under kRoot.
const std::string kGolden = GV_GOLDEN_VELL;
// The same suite built so that its golden files are looked up under kRoot. A test that records,
// removes or damages golden files has to run this one, or it would work on the files of the source
// tree.
const std::string kScratchSuite = GV_GOLDEN_VELL_SCRATCH;
// The program that plays the tool. It is driven by STANDIN_ variables in the environment: what to
// print, which code to exit with, whether to crash, hang or leave a process behind. A test can
// thus script the tool without writing one.
const std::string kStandin = GV_STANDIN;
// Shared by the tests that call fresh_root, which deletes it whole. Two of those tests running at
// the same time, even in two processes of one build, would pull the files from under each other.
const fs::path kRoot = GV_SCRATCH_ROOT;
// The suite makes its temporary homes here because fresh_root points TMPDIR at it. Having a folder
// that holds nothing else is what lets a test prove with is_empty that a run removed every home it
// made.
const fs::path kHomes = fs::path(GV_BUILD_DIR) / "flow-cli-homes";

// Every marker the suite looks for, so that only exit codes and stdout differ.
const char* kAllMarkers =
    "No online listeners. Pass --all to include offline. foobar Usage: STOPPED:nosuchid "
    "READY:testid SENT:recvr NO_PERCH:nosuchid";

// Thread ids, times, suite positions (the suite's own tests prove them),
// homes, the tool and the scratch root vary or are long.
std::string mask(const std::string& text) {
    // Two passes: the inner one replaces what varies from run to run, the outer one the paths. A
    // thread id becomes (TID), the duration T, a source position <pos>, and the paths {home},
    // {tool} and {root}. An expected transcript has to be written in these placeholders, and a new
    // varying part needs a mask here before a whole-text comparison can hold.
    return harness::mask(
        harness::mask(text, harness::thread_ids | harness::finish_times | harness::suite_positions),
        harness::Paths{.homes = kHomes.string(), .tool = kStandin, .root = kRoot.string()});
}

// The golden files of the source tree. The tests read them, as the origin of the scratch copies
// and as the reference for what a run should have left alone; writes go to the copies under kRoot.
const fs::path kSourceGolden = fs::path(GV_SOURCE_DIR) / "tests/golden/vell";

// The names of the entries of a folder, in byte order.
std::set<std::string> file_names(const fs::path& dir) {
    // A set makes the comparison independent of the order the system lists a folder in. Compared
    // whole, it shows a missing name as well as an extra one, such as a temporary file left beside
    // the golden files. It does not descend into subfolders.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A fresh scratch root holding the real golden files, and the stand-in as
// the tool with homes in a folder of our own.
Env fresh_root(std::map<std::string, std::string> vars) {
    // The removal comes first because fs::copy_file without options fails on a target that exists.
    // It also clears what an earlier test put here on purpose: folders, links or plain files
    // standing where golden files belong.
    fs::remove_all(kRoot);
    fs::create_directories(kRoot / "tests/golden/vell");
    for (const auto& e : fs::directory_iterator(kSourceGolden)) {
        fs::copy_file(e.path(), kRoot / "tests/golden/vell" / e.path().filename());
    }
    // Emptied for each test, so that a home found here afterwards was left by the run under test
    // and not by an earlier one that was interrupted.
    fs::remove_all(kHomes);
    fs::create_directories(kHomes);
    // These two assignments replace entries the caller passed under the same names. A test that
    // wants another tool therefore sets VELL_BINARY in the returned Env, after this call, and not
    // in the map it hands in.
    vars["VELL_BINARY"] = kStandin;
    vars["TMPDIR"] = kHomes.string();
    // The second member is the list of variables to remove from the inherited environment, empty
    // here. Tests that must not inherit sharding settings fill it themselves.
    return Env{vars, {}};
}

std::string golden_file(const std::string& name) {
    // Reads the scratch copy, not the source file, and returns the bytes with the closing newline.
    // Comparisons are therefore written as "7\n", not "7".
    return harness::slurp((kRoot / "tests/golden/vell" / name).string());
}

// The line of an explanation that lists the variables given to the tool, in the masked form. It
// fits the runs whose tool is kStandin; tests with a tool path that needs quoting write their own.
// It ends with a newline, so the literal joined after it starts at the beginning of a line.
const std::string kVars =
    "variables: HOME={home} USERPROFILE={home} KIV_HOME={home}/.kiv VELL={tool} LIVE='{tool} live'\n";

// Covers three kinds of failure in one run: a marker missing from stderr, a stdout that differs
// from its golden file, and a wrong exit code. Each gets its own evidence in the explain block, so
// the three expected blocks differ in more than the command.
TEST(FlowCli, ExplainedFailuresShowTheCommandTheResultAndTheEvidence) {
    Env env = fresh_root({{"GOLDEN_EXPLAIN", "1"},
                          {"STANDIN_EXIT_IF", "setup=7"},
                          {"STANDIN_STDOUT", "listeners: 0\\nstray\\r\\n"},
                          {"STANDIN_STDERR", "\\x1b[31mboom\\x1b[0m\\n"}});
    // The pipeline's exit code is made to pass, so that its marker is judged.
    std::ofstream(kRoot / "tests/golden/vell/deliver_no_target.exitcode", std::ios::trunc) << "0\n";
    // The names are filters: they select tests but do not order them, which is why the report
    // below starts with golden_deliver_no_target. One thread keeps the result lines in the order
    // of the suite's table.
    Transcript t = harness::run(
        kScratchSuite,
        {"--test-threads", "1", "golden_list_empty", "golden_setup", "golden_deliver_no_target"},
        env);
    // The panic message repeats the tool's stderr raw, so the expected text leaves the raw literal
    // for a moment to insert real escape bytes. The explain block shows the same bytes spelled out
    // as \x1b. The backtrace note follows the first failure of a run and is not repeated for the
    // later ones.
    EXPECT_EQ(mask(t.out), R"(
running 3 tests
test golden_deliver_no_target ... FAILED
test golden_list_empty ... FAILED
test golden_setup ... FAILED

failures:

---- golden_deliver_no_target stdout ----

thread 'golden_deliver_no_target' (TID) panicked at tests/golden_vell.cpp:<pos>:
deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: )"
                           "\x1b[31mboom\x1b[0m"
                           R"(


explain:
command: bash -O lastpipe -c 'echo '\''msg'\'' | exec {tool} deliver nosuchid fromid'
pipeline: echo 'msg' | exec {tool} deliver nosuchid fromid
)" + kVars + R"(result: exit status 0
stderr (14 bytes):
  \x1b[31mboom\x1b[0m
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace

---- golden_list_empty stdout ----

thread 'golden_list_empty' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed
  left: [108, 105, 115, 116, 101, 110, 101, 114, 115, 58, 32, 48, 10, 115, 116, 114, 97, 121, 13, 10]
 right: [108, 105, 115, 116, 101, 110, 101, 114, 115, 58, 32, 48, 10]

explain:
command: {tool} list
)" + kVars + R"(result: exit status 0
golden file: {root}/tests/golden/vell/list_empty.stdout
stdout differs from the golden file:
--- golden {root}/tests/golden/vell/list_empty.stdout
+++ actual
@@ -1 +1,2 @@
 listeners: 0
+stray\r

---- golden_setup stdout ----

thread 'golden_setup' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed: exit code mismatch for setup
  left: 7
 right: 0

explain:
command: {tool} setup testid
)" + kVars + R"(result: exit status 7
golden file: {root}/tests/golden/vell/setup.exitcode
stderr (14 bytes):
  \x1b[31mboom\x1b[0m


failures:
    golden_deliver_no_target
    golden_list_empty
    golden_setup

test result: FAILED. 0 passed; 3 failed; 0 ignored; 0 measured; )" + harness::filtered_out(3) + R"( filtered out; finished in T

)");
    EXPECT_EQ(t.err, "");
    // A run with a failed test exits with 101 and a passing one with 0. Settings refused before
    // any test runs give 101 too, so those tests also compare stderr.
    EXPECT_EQ(t.status, 101);
}

// A tool killed by a signal has no exit code. The assertion shows -1 in its place, and the signal
// is named twice: after the assertion, and as the result in the explain block, where an ordinary
// run says "exit status".
TEST(FlowCli, AToolEndedBySignalIsExplainedByNumberAndName) {
    Env env = fresh_root({{"GOLDEN_EXPLAIN", "1"}, {"STANDIN_KILL", "SEGV"}});
    Transcript t = harness::run(kScratchSuite, {"golden_stop_all"}, env);
    EXPECT_EQ(mask(t.out), R"(
running 1 test
test golden_stop_all ... FAILED

failures:

---- golden_stop_all stdout ----

thread 'golden_stop_all' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed: exit code mismatch for stop_all
  left: -1
 right: 0
the tool was ended by signal 11 (SIGSEGV)

explain:
command: {tool} stop --all
)" + kVars + R"(result: ended by signal 11 (SIGSEGV)
golden file: {root}/tests/golden/vell/stop_all.exitcode
stderr: (empty)
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_stop_all

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" + harness::filtered_out(1) + R"( filtered out; finished in T

)");
    EXPECT_EQ(t.status, 101);
}

// Checks the time limit against the hardest case: the tool hangs and a second process holds its
// output pipes open. Ending the tool alone would leave the pipes without an end of file, so the
// whole process group has to go, and what was written until then still has to be reported.
TEST(FlowCli, AHungToolIsEndedWithItsGroupAtTheTimeout) {
    fs::path pids = fs::path(GV_BUILD_DIR) / "flow-cli-pids";
    fs::remove_all(pids);
    fs::create_directories(pids);
    // The tool writes, leaves a process behind holding its outputs, and hangs.
    Env env = fresh_root({{"GOLDEN_TOOL_TIMEOUT", "0.5"},
                          {"STANDIN_STDOUT", "partial\\n"},
                          {"STANDIN_STDERR", "working\\x07"},
                          {"STANDIN_LEAK_MS", "60000"},
                          {"STANDIN_SLEEP_MS", "60000"},
                          {"STANDIN_PID_DIR", pids.string()}});
    // Both the hang and the process left behind would last 60 s, while the limit is 0.5 s. Neither
    // can end by itself within the run, so finding them gone afterwards shows that the limit ended
    // them.
    Transcript t = harness::run(kScratchSuite, {"golden_stop_all"}, env);
    // Both streams count 8 bytes: "partial" with its newline, and "working" with the bell byte.
    // The second has no newline at its end, and the block says so on a line of its own, in the way
    // a diff does.
    EXPECT_EQ(mask(t.out), R"(
running 1 test
test golden_stop_all ... FAILED

failures:

---- golden_stop_all stdout ----

thread 'golden_stop_all' (TID) panicked at tests/golden_vell.cpp:<pos>:
`{tool} stop --all` was still running when GOLDEN_TOOL_TIMEOUT (0.5 s) ran out; it was ended with every process it started
stdout so far (8 bytes):
  partial
stderr so far (8 bytes):
  working\x07
  \ No newline at end of file
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_stop_all

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" + harness::filtered_out(1) + R"( filtered out; finished in T

)");
    EXPECT_EQ(t.status, 101);
    // The tool and the process it left are both gone.
    size_t recorded = 0;
    for (const auto& e : fs::directory_iterator(pids)) {
        ++recorded;
        // The file name is the whole record. std::stol throws on a name that does not start with a
        // number, so nothing else may be put in this folder.
        pid_t pid = static_cast<pid_t>(std::stol(e.path().filename().string()));
        // A killed process left behind is reaped by init: allow it a moment.
        bool gone = false;
        // At most 250 rounds of 20 ms, so 5 s for each process. The loop leaves as soon as the
        // process is gone, which makes the usual case quick, and the generous limit costs time
        // just when the check is about to fail.
        for (int i = 0; i < 250 && !gone; ++i) {
            // Signal 0 delivers nothing and merely asks whether the process exists. An ended
            // process that nobody has reaped still answers, hence the waiting. The errno test
            // matters: a failure for lack of permission would mean that the process is there.
            gone = ::kill(pid, 0) != 0 && errno == ESRCH;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(gone) << pid;
    }
    // Without this count the loop above would also pass on an empty folder, that is, if the tool
    // had not started or had not left its process behind.
    EXPECT_EQ(recorded, 2u);
    // The home is removed even though the tool had to be killed.
    EXPECT_TRUE(fs::is_empty(kHomes));
}

// What the stand-in writes for ever, its first n bytes, as an output block
// shows them: a line each, two spaces in.
std::string numbered_block(size_t n) {
    std::string text, shown;
    for (unsigned long long i = 1; text.size() < n; ++i) text += "line " + std::to_string(i) + "\n";
    // The loop above stops once the text has at least n bytes, so this resize can only shorten it.
    // It would otherwise fill up with zero bytes.
    text.resize(n);
    for (size_t at = 0; at < text.size();) {
        // Goes line by line. A part without a newline can only be the last one; it gets a newline
        // of its own for the display and then the remark that the real output had none.
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            shown += "  " + text.substr(at) + "\n  \\ No newline at end of file\n";
            break;
        }
        shown += "  " + text.substr(at, end + 1 - at);
        at = end + 1;
    }
    return shown;
}

// Runs the limit once for each stream, since the two are read separately and either may be the one
// that overflows. The report has to show the overflowing stream up to exactly the limit and the
// other one in full.
TEST(FlowCli, AnOutputPastTheLimitEndsTheRunWithItsGroup) {
    struct Row {
        std::string stream, limit, limit_words, other;
    };
    // One limit is plain and one has a suffix, because the message differs: a suffixed value is
    // repeated with its size in bytes, "1K = 1024 bytes". The last column is the block of the
    // stream that stayed within the limit.
    const Row rows[] = {
        {"stdout", "100", "100 bytes", "stderr so far (8 bytes):\n  working\\x07\n  \\ No newline at end of file\n"},
        {"stderr", "1K", "1K = 1024 bytes", "stdout so far (8 bytes):\n  partial\n"},
    };
    fs::path pids = fs::path(GV_BUILD_DIR) / "flow-cli-limit-pids";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stream);
        // Cleared for each row, since the count of 2 below is meant for one run.
        fs::remove_all(pids);
        fs::create_directories(pids);
        // The tool leaves a process behind holding its outputs, then prints
        // for ever. (Should the limit not end it, the time limit does, and
        // the transcript shows it.)
        Env env = fresh_root({{"GOLDEN_OUTPUT_LIMIT", r.limit},
                              {"GOLDEN_TOOL_TIMEOUT", "20"},
                              {"STANDIN_STDOUT", "partial\\n"},
                              {"STANDIN_STDERR", "working\\x07"},
                              {"STANDIN_LEAK_MS", "60000"},
                              {"STANDIN_FOREVER", r.stream},
                              {"STANDIN_PID_DIR", pids.string()}});
        // Two limits are in force here. The output limit should act at once; the 20 s time limit
        // just keeps the test from running on if it does not, and its different message then
        // appears in the compared text.
        Transcript t = harness::run(kScratchSuite, {"golden_stop_all"}, env);
        // The row's limit as a number, worked out here from the stream and not parsed from the
        // text. A new row, or another limit in one, needs this line changed as well.
        const uint64_t limit = r.stream == "stdout" ? 100 : 1024;
        // The cut output starts with what the stand-in wrote before it.
        const std::string before = r.stream == "stdout" ? "partial\n" : "working\x07";
        // Both prefixes are 8 bytes long, so the numbered lines get 92 bytes of the 100 and 1016
        // of the 1024. Either cut falls inside a line, so the block ends with the remark about the
        // missing newline.
        std::string cut = numbered_block(limit - before.size());
        cut = r.stream == "stdout" ? "  partial\n" + cut : "  working\\x07" + cut.substr(2);
        const std::string cut_block = r.stream + " up to the limit (" + std::to_string(limit) +
                                      " bytes):\n" + cut;
        // The stdout block comes before the stderr block whichever of them overflowed. That is why
        // the two parts swap places depending on the row.
        EXPECT_EQ(mask(t.out), R"(
running 1 test
test golden_stop_all ... FAILED

failures:

---- golden_stop_all stdout ----

thread 'golden_stop_all' (TID) panicked at tests/golden_vell.cpp:<pos>:
`{tool} stop --all` wrote more than GOLDEN_OUTPUT_LIMIT ()" + r.limit_words + ") to its " +
                                  r.stream +
                                  R"(; it was ended with every process it started
)" + (r.stream == "stdout" ? cut_block + r.other : r.other + cut_block) +
                                  R"(note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_stop_all

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" +
                                  harness::filtered_out(1) + R"( filtered out; finished in T

)");
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.status, 101);
        // The tool and the process it left are both gone.
        size_t recorded = 0;
        for (const auto& e : fs::directory_iterator(pids)) {
            ++recorded;
            pid_t pid = static_cast<pid_t>(std::stol(e.path().filename().string()));
            // A killed process left behind is reaped by init: allow it a moment.
            bool gone = false;
            for (int i = 0; i < 250 && !gone; ++i) {
                gone = ::kill(pid, 0) != 0 && errno == ESRCH;
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_TRUE(gone) << pid;
        }
        EXPECT_EQ(recorded, 2u);
        EXPECT_TRUE(fs::is_empty(kHomes));
    }
}

// A golden stdout larger than the limit can match no run: it is refused
// unread, whatever its size (a sparse file of a tebibyte here).
TEST(FlowCli, AGoldenStdoutPastTheLimitIsRefusedUnread) {
    struct Row {
        std::map<std::string, std::string> vars;
        uint64_t size;
        std::string limit_words;
    };
    // The first row sets no variable and so meets the default limit. The second is the tightest
    // case: the golden file has 13 bytes, "listeners: 0\n", so the resize to 13 leaves it as it
    // is, and a limit of 12 is exceeded by a single byte.
    const Row rows[] = {
        {{}, uint64_t{1} << 40, "256M = 268435456 bytes, the default"},
        {{{"GOLDEN_OUTPUT_LIMIT", "12"}}, 13, "12 bytes"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.limit_words);
        Env env = fresh_root(r.vars);
        // Growing a file this way adds a hole and no data, so the tebibyte takes almost no disk
        // space. Trying to read it into memory would fail or take very long, which a passing test
        // rules out.
        fs::resize_file(kRoot / "tests/golden/vell/list_empty.stdout", r.size);
        Transcript t = harness::run(kScratchSuite, {"golden_list_empty"}, env);
        EXPECT_EQ(mask(t.out), R"(
running 1 test
test golden_list_empty ... FAILED

failures:

---- golden_list_empty stdout ----

thread 'golden_list_empty' (TID) panicked at tests/golden_vell.cpp:<pos>:
Failed to read {root}/tests/golden/vell/list_empty.stdout: the file is larger than GOLDEN_OUTPUT_LIMIT ()" +
                                  r.limit_words + R"()
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_list_empty

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" +
                                  harness::filtered_out(1) + R"( filtered out; finished in T

)");
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.status, 101);
    }
}

// Three runs over one scratch folder, each relying on the state the previous one left: the first
// records, the second finds everything already recorded, and the third compares without recording.
// A fresh_root between them would defeat the test.
TEST(FlowCli, UpdateRecordsTheChangesThenFindsNothingToChange) {
    // Recording replaces the comparison with the golden files but not the suite's other checks.
    // The stderr therefore holds every marker and the ready file is created, so that all tests
    // pass and each gets to record its files.
    Env env = fresh_root({{"GOLDEN_UPDATE", "1"},
                          {"STANDIN_READY", "1"},
                          {"STANDIN_EXIT_IF", "setup=7"},
                          {"STANDIN_STDOUT", "listeners: 2\\n"},
                          {"STANDIN_STDERR", kAllMarkers}});
    // What the stand-in answers: exit code 0 to every command but setup's 7,
    // and the same stdout to all.
    auto answer = [](const std::string& file) -> std::string {
        // Has to agree with the STANDIN_ settings above: a change to one of them needs the same
        // change here, as both expected reports are worked out from this function.
        if (file.ends_with(".stdout")) return "listeners: 2\n";
        return file == "setup.exitcode" ? "7\n" : "0\n";
    };
    // The files each test records, in the order it checks them: its exit
    // code, then its stdout where the suite keeps one.
    const std::vector<std::string>& tests = harness::golden_tests();
    auto files_of = [](const std::string& test) {
        // For example golden_list_empty becomes list_empty, which gives list_empty.exitcode and,
        // as the source tree has one, list_empty.stdout.
        const std::string name = test.substr(std::string("golden_").size());
        std::vector<std::string> files = {name + ".exitcode"};
        // Asked of the source tree and not of the scratch copy, so that a file wrongly added or
        // removed by a run cannot change what the test expects of it.
        if (fs::exists(kSourceGolden / (name + ".stdout"))) files.push_back(name + ".stdout");
        return files;
    };
    // The whole report, given the word each file gets ("updated" or "unchanged").
    auto transcript = [&](const std::map<std::string, std::string>& word) {
        // Builds the report with --show-output: the result lines, the captured lines of each test,
        // the list of passing tests, the summary, and after it the files written. word.at throws
        // for a file without an entry, so a gap in the map fails the test and does not put an
        // empty word into the text.
        std::string text = harness::running_line(tests.size());
        for (const auto& test : tests) text += "test " + test + " ... ok\n";
        text += "\nsuccesses:\n\n";
        for (const auto& test : tests) {
            text += "---- " + test + " stdout ----\n";
            for (const auto& file : files_of(test)) {
                text += "golden: " + word.at(file) + " tests/golden/vell/" + file + "\n";
            }
            text += "\n";
        }
        text += "\nsuccesses:\n";
        for (const auto& test : tests) text += "    " + test + "\n";
        text += "\ntest result: ok. " + std::to_string(tests.size()) +
                " passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in T\n\n";
        // After the summary, the files written, in order of their names.
        std::string written;
        // A std::map is walked in the order of its keys, so this list comes out by file name,
        // whatever the order of the tests. With no file updated, one line says that nothing
        // changed.
        for (const auto& [file, w] : word) {
            if (w == "updated") written += "golden: updated tests/golden/vell/" + file + "\n";
        }
        return text + (written.empty() ? "golden: no golden file changed\n" : written);
    };
    // A file is rewritten where what it holds differs from the answer.
    std::map<std::string, std::string> first_words, again_words;
    // The expected word is computed from the source files and not written down, so new golden
    // tests are covered without touching this loop. In the second run the scratch files hold the
    // answers already, and each word is "unchanged".
    for (const auto& test : tests) {
        for (const auto& file : files_of(test)) {
            bool same = harness::slurp((kSourceGolden / file).string()) == answer(file);
            first_words[file] = same ? "unchanged" : "updated";
            again_words[file] = "unchanged";
        }
    }
    const std::vector<std::string> args = {"--test-threads", "1", "--show-output"};
    Transcript first = harness::run(kScratchSuite, args, env);
    // Changed: the exit codes recorded as non-zero (deliver_no_target,
    // unknown_cmd), setup's 7 and list_empty's stdout.
    EXPECT_EQ(mask(first.out), transcript(first_words));
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    // These read the files themselves, since the report could claim an update that did not reach
    // the disk. The last one, stop_all, is a file whose content was right from the start.
    EXPECT_EQ(golden_file("setup.exitcode"), "7\n");
    EXPECT_EQ(golden_file("deliver_no_target.exitcode"), "0\n");
    EXPECT_EQ(golden_file("unknown_cmd.exitcode"), "0\n");
    EXPECT_EQ(golden_file("list_empty.stdout"), "listeners: 2\n");
    EXPECT_EQ(golden_file("stop_all.exitcode"), "0\n");
    // The same arguments and environment as before, on the files just written. Recording an
    // unchanged answer must leave the files alone and say so.
    Transcript again = harness::run(kScratchSuite, args, env);
    EXPECT_EQ(mask(again.out), transcript(again_words));
    EXPECT_EQ(again.status, 0);
    // Judged against what was recorded, the same tool passes every test.
    env.set.erase("GOLDEN_UPDATE");
    Transcript judged = harness::run(kScratchSuite, {"-q"}, env);
    // Quiet output prints a dot for each passing test in place of its line. With recording off
    // there is no closing list of golden files either, so the text ends with the summary.
    EXPECT_EQ(mask(judged.out), harness::running_line(tests.size()) +
                                    std::string(tests.size(), '.') + "\ntest result: ok. " +
                                    std::to_string(tests.size()) +
                                    " passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
                                    "finished in T\n\n");
    // The same files as before, no temporary left.
    EXPECT_EQ(file_names(kRoot / "tests/golden/vell"), file_names(kSourceGolden));
}

// Two cases in which recording must fail and keep what is there: the tool gave no exit code to
// record, and the place of the file cannot be written to.
TEST(FlowCli, UpdateRecordsNoCrashAndNoUnwritableFile) {
    Env env = fresh_root({{"GOLDEN_UPDATE", "1"}, {"STANDIN_KILL", "SEGV"}});
    Transcript t = harness::run(kScratchSuite, {"golden_stop_all"}, env);
    // Looks for the message alone and not for the whole report, whose layout other tests compare.
    // The text found starts at the source position and runs to the backtrace note, so anything
    // added between them would still show.
    EXPECT_NE(mask(t.out).find(
                  "tests/golden_vell.cpp:<pos>:\nstop_all.exitcode not recorded: the tool has no "
                  "exit status (ended by signal 11 (SIGSEGV))\nnote: run with"),
              std::string::npos)
        << t.out;
    // The crash left the recorded code as it was; in particular, no -1 or other substitute was
    // written.
    EXPECT_EQ(golden_file("stop_all.exitcode"), "0\n");
    EXPECT_EQ(t.status, 101);
    // A directory where the file belongs: the failure names it and the error.
    env = fresh_root({{"GOLDEN_UPDATE", "1"}, {"STANDIN_EXIT", "3"}});
    fs::path target = kRoot / "tests/golden/vell/stop_all.exitcode";
    fs::remove(target);
    // The inner folder makes the target non-empty, so it cannot be replaced or removed as an empty
    // one could. Finding it again after the run shows that the suite did not clear the way for its
    // file.
    fs::create_directories(target / "inside");
    t = harness::run(kScratchSuite, {"golden_stop_all"}, env);
    EXPECT_NE(mask(t.out).find(
                  "tests/golden_vell.cpp:<pos>:\nFailed to write "
                  "{root}/tests/golden/vell/stop_all.exitcode: Is a directory (os error 21)\n"),
              std::string::npos)
        << t.out;
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    // Names alone are compared, and the folder bears the name of the file it replaced, so the sets
    // are equal. A temporary file left over from the failed write would be one name too many.
    EXPECT_EQ(file_names(kRoot / "tests/golden/vell"), file_names(kSourceGolden));
    EXPECT_EQ(t.status, 101);
}

// Settings are checked before the arguments take effect, so that a mistake shows whatever the run
// was meant to do. Each row runs plain, with --list and with --help, and must print the same error
// to stderr and nothing to stdout.
TEST(FlowCli, MalformedSettingsAreRefusedBeforeAnyTestRuns) {
    fs::path pids = fs::path(GV_BUILD_DIR) / "flow-cli-refused";
    struct Row {
        std::map<std::string, std::string> vars;
        std::string error;
    };
    const std::string timeout_words =
        "GOLDEN_TOOL_TIMEOUT must be a positive number of seconds (such as 30 or 2.5, at most 1000000), got: ";
    const std::string grace_words =
        "GOLDEN_LEAK_TIMEOUT_MS must be a whole number of milliseconds (0 to 4294967295), got: ";
    const std::string limit_words =
        "GOLDEN_OUTPUT_LIMIT must be a positive number of bytes, with an optional K, M or G "
        "suffix (such as 1048576 or 256M, at most 1024G), got: ";
    // Many rows sit right at a bound: 1000001 s is one past the longest timeout, 4294967296 one
    // past the longest grace, 1025G one past the largest limit, and the 20-digit number does not
    // fit in 64 bits. An empty value counts as a wrong value and not as an unset variable. One row
    // combines a valid switch with a bad timeout, to show that the first does not hide the second.
    const Row rows[] = {
        {{{"GOLDEN_EXPLAIN", "yes"}}, "GOLDEN_EXPLAIN must be 0 or 1, got: `yes`"},
        {{{"GOLDEN_UPDATE", "2"}}, "GOLDEN_UPDATE must be 0 or 1, got: `2`"},
        {{{"GOLDEN_UPDATE", ""}}, "GOLDEN_UPDATE must be 0 or 1, got: ``"},
        {{{"GOLDEN_KEEP_HOME", "yes"}}, "GOLDEN_KEEP_HOME must be 0 or 1, got: `yes`"},
        {{{"GOLDEN_KEEP_HOME", ""}}, "GOLDEN_KEEP_HOME must be 0 or 1, got: ``"},
        {{{"GOLDEN_KEEP_HOME", " 1"}}, "GOLDEN_KEEP_HOME must be 0 or 1, got: ` 1`"},
        {{{"GOLDEN_KEEP_HOME", "1"}, {"GOLDEN_TOOL_TIMEOUT", "soon"}}, timeout_words + "`soon`"},
        {{{"GOLDEN_TOOL_TIMEOUT", "0"}}, timeout_words + "`0`"},
        {{{"GOLDEN_TOOL_TIMEOUT", "-5"}}, timeout_words + "`-5`"},
        {{{"GOLDEN_TOOL_TIMEOUT", "1e3"}}, timeout_words + "`1e3`"},
        {{{"GOLDEN_TOOL_TIMEOUT", "soon"}}, timeout_words + "`soon`"},
        {{{"GOLDEN_TOOL_TIMEOUT", "1000001"}}, timeout_words + "`1000001`"},
        {{{"GOLDEN_LEAK_TIMEOUT_MS", "abc"}}, grace_words + "`abc`"},
        {{{"GOLDEN_LEAK_TIMEOUT_MS", "-1"}}, grace_words + "`-1`"},
        {{{"GOLDEN_LEAK_TIMEOUT_MS", ""}}, grace_words + "``"},
        {{{"GOLDEN_LEAK_TIMEOUT_MS", "4294967296"}}, grace_words + "`4294967296`"},
        {{{"GOLDEN_OUTPUT_LIMIT", ""}}, limit_words + "``"},
        {{{"GOLDEN_OUTPUT_LIMIT", "0"}}, limit_words + "`0`"},
        {{{"GOLDEN_OUTPUT_LIMIT", "0K"}}, limit_words + "`0K`"},
        {{{"GOLDEN_OUTPUT_LIMIT", "-1"}}, limit_words + "`-1`"},
        {{{"GOLDEN_OUTPUT_LIMIT", "M"}}, limit_words + "`M`"},
        {{{"GOLDEN_OUTPUT_LIMIT", "1.5M"}}, limit_words + "`1.5M`"},
        {{{"GOLDEN_OUTPUT_LIMIT", "64MB"}}, limit_words + "`64MB`"},
        {{{"GOLDEN_OUTPUT_LIMIT", "64m"}}, limit_words + "`64m`"},
        {{{"GOLDEN_OUTPUT_LIMIT", " 64M"}}, limit_words + "` 64M`"},
        {{{"GOLDEN_OUTPUT_LIMIT", "1025G"}}, limit_words + "`1025G`"},
        {{{"GOLDEN_OUTPUT_LIMIT", "99999999999999999999"}}, limit_words + "`99999999999999999999`"},
        {{{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS must be a whole number above 0, got: `0`"},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
         "TEST_SHARD_INDEX must be a whole number below TEST_TOTAL_SHARDS (3), got: `3`"},
        {{{"TEST_TOTAL_SHARDS", "3"}},
         "TEST_TOTAL_SHARDS is `3` but TEST_SHARD_INDEX is not set; set both or neither"},
        {{{"GTEST_SHARD_INDEX", "x"}},
         "GTEST_SHARD_INDEX is `x` but GTEST_TOTAL_SHARDS is not set; set both or neither"},
        {{{"GTEST_TOTAL_SHARDS", "two"}, {"GTEST_SHARD_INDEX", "0"}},
         "GTEST_TOTAL_SHARDS must be a whole number above 0, got: `two`"},
        {{{"TEST_SHARD_INDEX", "0"}},
         "TEST_SHARD_INDEX is `0` but TEST_TOTAL_SHARDS is not set; set both or neither"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.error);
        fs::remove_all(pids);
        fs::create_directories(pids);
        // The pair is on the list to unset because this test program may itself be running as a
        // shard and would pass its own values on. Some rows set a variable of the same pair; their
        // expected messages require that a value set here wins over the unset list.
        Env env{r.vars, {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"}};
        env.set["VELL_BINARY"] = kStandin;
        env.set["STANDIN_PID_DIR"] = pids.string();
        // --list and --help start no test of their own, so a check made just before the first test
        // would miss them.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{}, std::vector<std::string>{"--list"},
              std::vector<std::string>{"--help"}}) {
            Transcript t = harness::run(kGolden, args, env);
            EXPECT_EQ(t.out, "");
            EXPECT_EQ(t.err, "error: " + r.error + "\n");
            EXPECT_EQ(t.status, 101);
        }
        EXPECT_TRUE(fs::is_empty(pids));  // no tool was started
    }
}

// The names of the tests a run reported "ok", and its result line.
std::pair<std::vector<std::string>, std::string> ran(const Transcript& t) {
    // Reads a console report. The names come in the order in which the tests finished, which with
    // more than one thread need not be the table's order; callers that compare with a fixed list
    // sort them first.
    std::vector<std::string> names;
    std::smatch m;
    const std::regex ok_line(R"(test (\S+) \.\.\. ok)");
    for (auto it = std::sregex_iterator(t.out.begin(), t.out.end(), ok_line);
         it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1]);
    }
    // The match stops at "; finished" and so leaves out the duration. When the run printed no
    // result line, the string returned is empty and the caller's comparison fails.
    std::regex_search(t.out, m, std::regex(R"(test result: [^\n]*; finished)"));
    return {names, m.str()};
}

// The part of `tests` (in the suite's order) that shard `index` of `total` runs.
std::vector<std::string> shard(const std::vector<std::string>& tests, size_t index, size_t total) {
    // Takes every total-th test beginning at index. Of 7 tests, shard 1 of 3 has positions 1 and
    // 4, and shard 0 has 0, 3 and 6. An index past the end gives an empty part. The total must be
    // above 0, as the loop advances by it.
    std::vector<std::string> part;
    for (size_t i = index; i < tests.size(); i += total) part.push_back(tests[i]);
    return part;
}

// Runs all shards of several splits and checks each against the rule in shard(), then all of a
// split together against the whole table. --list must name the same part, or a caller that lists
// before it runs would see other tests than those that run.
TEST(FlowCli, ShardsRunEveryTestExactlyOnce) {
    const std::vector<std::string>& all = harness::golden_tests();
    const int n = static_cast<int>(all.size());
    // The totals include both ends: 1 is a split into a single part that holds everything, and n
    // gives each shard one test, which also exercises the singular "1 test" in the listing.
    for (int total : {1, 2, 3, n}) {
        std::vector<std::string> seen;
        for (int index = 0; index < total; ++index) {
            SCOPED_TRACE(std::to_string(index) + "/" + std::to_string(total));
            // The GTEST_ pair alone for the 2-way split, the TEST_ pair else.
            std::string prefix = total == 2 ? "GTEST_" : "TEST_";
            // The inherited GTEST_ pair is removed, so that a sharded run of this program does not
            // split the inner run a second time. For the 2-way split the same names are both set
            // and on the unset list, and the set values must hold.
            Env env{{{prefix + "TOTAL_SHARDS", std::to_string(total)},
                     {prefix + "SHARD_INDEX", std::to_string(index)}},
                    {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"}};
            Transcript t = harness::run(kGolden, {"--test-threads", "2"}, env);
            auto [names, result] = ran(t);
            // Two threads may finish in either order, hence the sort. The expected part is in the
            // table's order, so the comparison relies on golden_tests() being sorted by name.
            std::sort(names.begin(), names.end());
            const std::vector<std::string> expected = shard(all, index, total);
            EXPECT_EQ(names, expected);
            // Tests that belong to other shards are counted as filtered out. For a table of 7
            // tests, shard 1 of 3 would report 2 passed and 5 filtered out.
            EXPECT_EQ(result, "test result: ok. " + std::to_string(expected.size()) +
                                  " passed; 0 failed; 0 ignored; 0 measured; " +
                                  std::to_string(all.size() - expected.size()) + " filtered out; finished");
            EXPECT_EQ(t.status, 0);
            // --list lists the same part.
            Transcript listed = harness::run(kGolden, {"--list"}, env);
            std::string list_text;
            // Inside this loop n is a test name and hides the number of tests declared above.
            for (const auto& n : expected) list_text += n + ": test\n";
            list_text += "\n" + std::to_string(expected.size()) +
                         (expected.size() == 1 ? " test" : " tests") + ", 0 benchmarks\n";
            EXPECT_EQ(listed.out, list_text);
            // Collected in a vector and not in a set, so that a test run by two shards stays in
            // twice and makes the comparison below fail, just as a test run by none does.
            seen.insert(seen.end(), names.begin(), names.end());
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, all) << total << " shards";
    }
}

// One environment, shard 1 of 3, goes through four situations: no filter, a filter, a shuffle, and
// a status file that cannot be created. The first three fix the order in which filtering,
// splitting and shuffling are applied.
TEST(FlowCli, AShardIsTakenAfterTheFiltersBeforeTheShuffleAndReportsItsPart) {
    fs::path status = fs::path(GV_BUILD_DIR) / "flow-cli-shard-status";
    // Removed beforehand so that finding it after the run shows that this run created it.
    fs::remove(status);
    Env env{{{"TEST_TOTAL_SHARDS", "3"},
             {"TEST_SHARD_INDEX", "1"},
             {"TEST_SHARD_STATUS_FILE", status.string()},
             {"TEST_UNSTABLE_OVERRIDE", "1"}},
            {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"}};
    // The runner's rule: of the selected tests, in the table's order, the
    // shard keeps those whose position modulo the total is its index.
    const std::vector<std::string> part = shard(harness::golden_tests(), 1, 3);
    // With one thread the result lines come in the table's order, so the report can be put
    // together from the part and compared whole.
    Transcript t = harness::run(kGolden, {"--test-threads", "1"}, env);
    std::string tests_run;
    for (const auto& name : part) tests_run += "test " + name + " ... ok\n";
    EXPECT_EQ(mask(t.out), harness::running_line(part.size()) + tests_run + R"(
test result: ok. )" + std::to_string(part.size()) + R"( passed; 0 failed; 0 ignored; 0 measured; )" +
                               harness::filtered_out(part.size()) + R"( filtered out; finished in T

)");
    EXPECT_EQ(t.err, "");
    EXPECT_TRUE(fs::exists(status));
    // Positions count in the filtered list: "stop" leaves the stop tests
    // (stop_all and stop_nonexistent), of which index 1 of 3 keeps the second.
    std::vector<std::string> stops;
    for (const auto& name : harness::golden_tests()) {
        if (name.find("stop") != std::string::npos) stops.push_back(name);
    }
    t = harness::run(kGolden, {"--test-threads", "1", "stop"}, env);
    // If the split were made before the filter, the shard would hold positions 1, 4, 7 and so on
    // of the full table, and which stop tests remained would depend on where they stand in it.
    EXPECT_EQ(ran(t).first, shard(stops, 1, 3));
    // Shuffled after the split: the same part, in the seed's order.
    t = harness::run(kGolden,
                     {"--test-threads", "1", "-Z", "unstable-options", "--shuffle-seed", "7"}, env);
    auto names = ran(t).first;
    // The shuffle changes the order but must not change the choice. Sorting brings the names back
    // to the table's order, so that they can be compared with the part taken without a shuffle.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, part);
    std::string running = harness::running_line(part.size());
    // running_line ends with a newline. Inserting one character before the end puts the seed on
    // the same line, as in "running 3 tests (shuffle seed: 7)".
    running.insert(running.size() - 1, " (shuffle seed: 7)");
    EXPECT_NE(t.out.find(running), std::string::npos) << t.out;
    // A status file that cannot be created is refused.
    env.set["TEST_SHARD_STATUS_FILE"] =
        (fs::path(GV_BUILD_DIR) / "no-such-dir" / "status").string();
    t = harness::run(kGolden, {}, env);
    // An empty stdout shows that the run was refused before it announced its tests. The caller of
    // a sharded run learns at once that the status file it asked for will not appear.
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "error: cannot create the shard status file `" +
                         env.set["TEST_SHARD_STATUS_FILE"] +
                         "` (TEST_SHARD_STATUS_FILE): os error 2 [not found]: No such file or "
                         "directory\n");
    EXPECT_EQ(t.status, 101);
    // A listing refuses it the same way, and the other variable is named
    // when it is the one that gave the path.
    env.set["GTEST_SHARD_STATUS_FILE"] = env.set["TEST_SHARD_STATUS_FILE"];
    // With the other name removed, GTEST_SHARD_STATUS_FILE is the one that gives the path, and the
    // message must name that variable. Otherwise a reader would look for a setting that was not
    // made.
    env.set.erase("TEST_SHARD_STATUS_FILE");
    t = harness::run(kGolden, {"--list"}, env);
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "error: cannot create the shard status file `" +
                         env.set["GTEST_SHARD_STATUS_FILE"] +
                         "` (GTEST_SHARD_STATUS_FILE): os error 2 [not found]: No such file or "
                         "directory\n");
    EXPECT_EQ(t.status, 101);
}

// Recording without --show-output still says what it wrote, after the
// summary; a machine-readable report keeps its stdout a document and says
// it on stderr.
TEST(FlowCli, ARecordingRunNamesTheFilesItWroteAfterTheSummary) {
    Env env = fresh_root({{"GOLDEN_UPDATE", "1"},
                          {"STANDIN_READY", "1"},
                          {"STANDIN_EXIT_IF", "setup=7"},
                          {"STANDIN_STDOUT", "listeners: 2\\n"},
                          {"STANDIN_STDERR", kAllMarkers}});
    Transcript t = harness::run(kScratchSuite, {"-q", "golden_setup", "golden_list_empty"}, env);
    EXPECT_EQ(mask(t.out), R"(
running 2 tests
..
test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; )" + harness::filtered_out(2) + R"( filtered out; finished in T

golden: updated tests/golden/vell/list_empty.stdout
golden: updated tests/golden/vell/setup.exitcode
)");
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
    // No fresh_root in between: setup.exitcode holds 7 from the run above, so this run changes
    // nothing and must say so. In the environment, this variable goes with the -Z unstable-options
    // argument that the JSON format is used with here.
    env.set["TEST_UNSTABLE_OVERRIDE"] = "1";
    t = harness::run(kScratchSuite, {"-Z", "unstable-options", "--format", "json", "golden_setup"},
                     env);
    EXPECT_EQ(harness::mask(t.out, harness::json_times),
              R"({ "type": "suite", "event": "started", "test_count": 1 }
{ "type": "test", "event": "started", "name": "golden_setup" }
{ "type": "test", "name": "golden_setup", "event": "ok" }
{ "type": "suite", "event": "ok", "passed": 1, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": )" + harness::filtered_out(1) + R"(, "exec_time": T }
)");
    // The line goes to stderr because a parser reading stdout would stumble over text after the
    // last JSON object.
    EXPECT_EQ(t.err, "golden: no golden file changed\n");
    EXPECT_EQ(t.status, 0);
}

// Shuffled, the tests record in the seed's order; the list after the
// summary still names the files in the order of their names.
TEST(FlowCli, UnderShuffleTheRecordingSummaryKeepsTheOrderOfNames) {
    Env env = fresh_root({{"GOLDEN_UPDATE", "1"},
                          {"STANDIN_READY", "1"},
                          {"STANDIN_EXIT", "3"},
                          {"STANDIN_STDOUT", "listeners: 2\\n"},
                          {"STANDIN_STDERR", kAllMarkers},
                          {"TEST_UNSTABLE_OVERRIDE", "1"}});
    // Any seed will do as long as it moves at least one test, which is asserted below. If tests
    // are added and this seed happens to give the sorted order, choose another one.
    const std::string seed = "42";
    Transcript t = harness::run(kScratchSuite,
                                {"--test-threads", "1", "--show-output", "-Z", "unstable-options",
                                 "--shuffle-seed", seed},
                                env);
    // The order the run took (one thread: the order of the shuffle).
    const std::vector<std::string> order = ran(t).first;
    // The order of the run is taken from its own output and then used to build the expected
    // report. The test thus checks that the parts of the report agree with each other, not which
    // order a seed stands for.
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Assertions that stop the test, because the rest is built from this list. An incomplete or
    // unshuffled order would make the long comparison below fail in a confusing way or pass
    // without proving anything.
    ASSERT_EQ(sorted, harness::golden_tests());
    ASSERT_NE(order, sorted) << "the seed must change the order for this check to mean anything";
    // Every file is rewritten (3 is no golden exit code; the stdout differs).
    auto files_of = [](const std::string& test) {
        // The name without its "golden_" prefix, followed by the suffixes of the files kept for
        // it. The exit code comes first because the test checks it first.
        const std::string name = test.substr(std::string("golden_").size());
        std::vector<std::string> files = {name + ".exitcode"};
        if (fs::exists(kSourceGolden / (name + ".stdout"))) files.push_back(name + ".stdout");
        return files;
    };
    std::string running = harness::running_line(order.size());
    running.insert(running.size() - 1, " (shuffle seed: " + seed + ")");
    std::string expected = running;
    for (const auto& test : order) expected += "test " + test + " ... ok\n";
    expected += "\nsuccesses:\n\n";
    // The per-test sections follow the shuffle while this set sorts the same files by name. One
    // loop thus yields both orders that the report has to show.
    std::set<std::string> written;
    for (const auto& test : order) {
        expected += "---- " + test + " stdout ----\n";
        for (const auto& file : files_of(test)) {
            expected += "golden: updated tests/golden/vell/" + file + "\n";
            written.insert(file);
        }
        expected += "\n";
    }
    // The list of names that closes the section is in the order of names too.
    expected += "\nsuccesses:\n";
    for (const auto& test : sorted) expected += "    " + test + "\n";
    expected += "\ntest result: ok. " + std::to_string(order.size()) +
                " passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in T\n\n";
    for (const auto& file : written) expected += "golden: updated tests/golden/vell/" + file + "\n";
    EXPECT_EQ(mask(t.out), expected);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
}

// Without capture, what a recording test says of each file goes straight
// out: beside a JSON or JUnit report to stderr, so that stdout stays one
// document; beside a console report to stdout, as ever.
TEST(FlowCli, RecordingLinesWithoutCaptureLeaveAMachineReadableReportWhole) {
    // The lines as the tests say them, in the order they run: list_empty before setup, though the
    // arguments name setup first. The unchanged exit code is mentioned here but not in the
    // summary, which lists the files written.
    const std::string per_test = "golden: unchanged tests/golden/vell/list_empty.exitcode\n"
                                 "golden: updated tests/golden/vell/list_empty.stdout\n"
                                 "golden: updated tests/golden/vell/setup.exitcode\n";
    const std::string summary = "golden: updated tests/golden/vell/list_empty.stdout\n"
                                "golden: updated tests/golden/vell/setup.exitcode\n";
    const std::string json = R"({ "type": "suite", "event": "started", "test_count": 2 }
{ "type": "test", "event": "started", "name": "golden_list_empty" }
{ "type": "test", "name": "golden_list_empty", "event": "ok" }
{ "type": "test", "event": "started", "name": "golden_setup" }
{ "type": "test", "name": "golden_setup", "event": "ok" }
{ "type": "suite", "event": "ok", "passed": 2, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": )" +
                             harness::filtered_out(2) + R"(, "exec_time": T }
)";
    const std::string junit =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
        "package=\"test\" id=\"0\" errors=\"0\" failures=\"0\" tests=\"2\" skipped=\"0\" >"
        "<testcase classname=\"integration\" name=\"golden_list_empty\" time=\"0\"/>"
        "<testcase classname=\"integration\" name=\"golden_setup\" time=\"0\"/>"
        "<system-out/><system-err/></testsuite></testsuites>\n";
    // Without capture the lines land between "..." and "ok" on the console. rfind locates the last
    // "golden: updated", which is the line of setup; what precedes it are the two lines of
    // list_empty, so the substring gives exactly that test's share.
    const std::string pretty = "\nrunning 2 tests\ntest golden_list_empty ... " +
                               per_test.substr(0, per_test.rfind("golden: updated")) +
                               "ok\ntest golden_setup ... "
                               "golden: updated tests/golden/vell/setup.exitcode\nok\n\n"
                               "test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; " +
                               harness::filtered_out(2) + " filtered out; finished in T\n\n" +
                               summary;
    struct Row {
        std::vector<std::string> args;
        std::map<std::string, std::string> vars;
        std::string out, err;
    };
    // Covers three ways to turn capture off: --no-capture, --nocapture and TEST_NOCAPTURE=1. With
    // a JSON or JUnit report the lines are expected on stderr; with the console report they are
    // part of stdout and stderr stays empty.
    const Row rows[] = {
        {{"--format", "json", "--no-capture"}, {}, json, per_test + summary},
        {{"--format", "junit"}, {{"TEST_NOCAPTURE", "1"}}, junit, per_test + summary},
        {{"--format", "junit", "--nocapture"}, {}, junit, per_test + summary},
        {{"--no-capture"}, {}, pretty, ""},
    };
    for (const Row& row : rows) {
        std::map<std::string, std::string> vars = {{"GOLDEN_UPDATE", "1"},
                                                   {"STANDIN_READY", "1"},
                                                   {"STANDIN_EXIT_IF", "setup=7"},
                                                   {"STANDIN_STDOUT", "listeners: 2\\n"},
                                                   {"STANDIN_STDERR", kAllMarkers},
                                                   {"TEST_UNSTABLE_OVERRIDE", "1"}};
        // map::insert keeps an entry that exists, so a row can add variables but not change those
        // above.
        vars.insert(row.vars.begin(), row.vars.end());
        // Called for every row: on files that an earlier row had recorded, the lines would read
        // "unchanged".
        Env env = fresh_root(vars);
        std::vector<std::string> args = {"-Z", "unstable-options", "--test-threads", "1"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.insert(args.end(), {"golden_setup", "golden_list_empty"});
        Transcript t = harness::run(kScratchSuite, args, env);
        const std::string shown = testing::PrintToString(row.args);
        // Two masks, one after the other, because the expected documents have their own
        // placeholder for the run time, which the general mask of this program does not ask for.
        EXPECT_EQ(harness::mask(mask(t.out), harness::json_times),
                  row.out)
            << shown;
        EXPECT_EQ(t.err, row.err) << shown;
        EXPECT_EQ(t.status, 0) << shown;
    }
}

// Three ways to fail at the start: a path that leads nowhere, a file without execute permission,
// and a shell that PATH does not lead to. In each the explanation names the program, says whether
// it was looked up on PATH, and gives the reason.
TEST(FlowCli, AToolThatCannotStartIsExplained) {
    struct Row {
        std::string tool, path, test, expected;
    };
    // Not executable: a golden file as the tool.
    const std::string plain_file = (kRoot / "tests/golden/vell/setup.exitcode").string();
    // The rows hold paths and texts, so they can be built before the files exist; fresh_root
    // creates the files inside the loop. The blanks in "no such dir" make the command and the
    // variables show their quoting.
    const Row rows[] = {
        {(kRoot / "no such dir/vell").string(), "", "golden_list_empty", R"(
running 1 test
test golden_list_empty ... FAILED

failures:

---- golden_list_empty stdout ----

thread 'golden_list_empty' (TID) panicked at tests/golden_vell.cpp:<pos>:
failed to run vell.sh list: os error 2 [not found]: No such file or directory

explain:
command: '{root}/no such dir/vell' list
program: {root}/no such dir/vell
looked up on PATH: no, the name is a path
why: no file at that path
variables: HOME={home} USERPROFILE={home} KIV_HOME={home}/.kiv VELL='{root}/no such dir/vell' LIVE='{root}/no such dir/vell live'
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_list_empty

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" + harness::filtered_out(1) + R"( filtered out; finished in T

)"},
        {plain_file, "", "golden_list_empty", R"(
running 1 test
test golden_list_empty ... FAILED

failures:

---- golden_list_empty stdout ----

thread 'golden_list_empty' (TID) panicked at tests/golden_vell.cpp:<pos>:
failed to run vell.sh list: os error 13 [permission denied]: Permission denied

explain:
command: {root}/tests/golden/vell/setup.exitcode list
program: {root}/tests/golden/vell/setup.exitcode
looked up on PATH: no, the name is a path
why: it is not executable
variables: HOME={home} USERPROFILE={home} KIV_HOME={home}/.kiv VELL={root}/tests/golden/vell/setup.exitcode LIVE='{root}/tests/golden/vell/setup.exitcode live'
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_list_empty

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" + harness::filtered_out(1) + R"( filtered out; finished in T

)"},
        // The shell form, with no bash on PATH: the name was looked up.
        {kStandin, "/nonexistent:/also/not", "golden_deliver_no_target", R"(
running 1 test
test golden_deliver_no_target ... FAILED

failures:

---- golden_deliver_no_target stdout ----

thread 'golden_deliver_no_target' (TID) panicked at tests/golden_vell.cpp:<pos>:
deliver_no_target failed: os error 2 [not found]: No such file or directory

explain:
command: bash -O lastpipe -c 'echo '\''msg'\'' | exec {tool} deliver nosuchid fromid'
pipeline: echo 'msg' | exec {tool} deliver nosuchid fromid
program: (no file found)
looked up on PATH: yes, PATH=/nonexistent:/also/not
why: no directory of PATH holds a file of that name
)" + kVars + R"(note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_deliver_no_target

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" + harness::filtered_out(1) + R"( filtered out; finished in T

)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.tool);
        Env env = fresh_root({{"GOLDEN_EXPLAIN", "1"}});
        env.set["VELL_BINARY"] = r.tool;
        // An empty path in a row means that PATH is inherited. In the row that sets it, the tool
        // itself is fine: what cannot be found is the bash that runs the pipeline.
        if (!r.path.empty()) env.set["PATH"] = r.path;
        Transcript t = harness::run(kScratchSuite, {r.test}, env);
        EXPECT_EQ(mask(t.out), r.expected);
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.status, 101);
        // Without the switch, the message alone, as ever.
        env.set.erase("GOLDEN_EXPLAIN");
        t = harness::run(kScratchSuite, {r.test}, env);
        // The report without the switch is derived from the explained one. It keeps the text up to
        // and including the newline that ends the message, skips the blank line and the explain
        // block, and goes on at the backtrace note. The two reports therefore cannot drift apart
        // in the rows.
        size_t block = r.expected.find("\n\nexplain:\n");
        size_t note = r.expected.find("note: run with");
        EXPECT_EQ(mask(t.out), r.expected.substr(0, block + 1) + r.expected.substr(note));
    }
}

// A setup that reports success but creates no ready file where it is expected. The explanation
// lists what is there, so that a file under a wrong id can be told from none at all.
TEST(FlowCli, AMissingReadyFileShowsWhatIsUnderTheHomesKiv) {
    // The two runs differ in the listing alone. It begins right after the colon: with a newline
    // and indented entries if there are any, or with a blank and a remark on the same line.
    auto expected = [](const std::string& listing) {
        return R"(
running 1 test
test golden_setup ... FAILED

failures:

---- golden_setup stdout ----

thread 'golden_setup' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion failed: home.path().join(".kiv/vellery/testid/ready").exists()

explain:
command: {tool} setup testid
)" + kVars + R"(result: exit status 0
ready file: {home}/.kiv/vellery/testid/ready
under {home}/.kiv:)" +
               listing + R"(
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_setup

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" + harness::filtered_out(1) + R"( filtered out; finished in T

)";
    };
    // The ready file of another id, then none at all.
    Env env = fresh_root({{"GOLDEN_EXPLAIN", "1"},
                          {"STANDIN_STDERR", "READY:testid"},
                          {"STANDIN_READY", "1"},
                          {"STANDIN_READY_ID", "other"}});
    Transcript t = harness::run(kScratchSuite, {"golden_setup"}, env);
    EXPECT_EQ(mask(t.out), expected("\n  vellery/\n  vellery/other/\n  vellery/other/ready"));
    EXPECT_EQ(t.status, 101);
    // Now nothing is created under the home at all. The listing has to say that .kiv does not
    // exist, which is different from an empty one.
    env.set.erase("STANDIN_READY");
    t = harness::run(kScratchSuite, {"golden_setup"}, env);
    EXPECT_EQ(mask(t.out), expected(" nothing, it does not exist"));
    EXPECT_EQ(t.status, 101);
}

// A new test has no golden file at first, so this failure carries instructions. The test then
// follows them and checks that they work.
TEST(FlowCli, AMissingGoldenFileSaysHowToRecordIt) {
    Env env = fresh_root({{"GOLDEN_EXPLAIN", "1"}, {"STANDIN_STDERR", kAllMarkers}});
    fs::remove(kRoot / "tests/golden/vell/stop_all.exitcode");
    Transcript t = harness::run(kScratchSuite, {"golden_stop_all"}, env);
    // This explanation has no command, result or variables: the tool did nothing wrong, and the
    // missing file is the whole story.
    EXPECT_EQ(mask(t.out), R"(
running 1 test
test golden_stop_all ... FAILED

failures:

---- golden_stop_all stdout ----

thread 'golden_stop_all' (TID) panicked at tests/golden_vell.cpp:<pos>:
Failed to read {root}/tests/golden/vell/stop_all.exitcode: No such file or directory (os error 2)

explain:
golden file: {root}/tests/golden/vell/stop_all.exitcode does not exist
to record it from the tool, run the test with GOLDEN_UPDATE=1: GOLDEN_UPDATE=1 build/golden_vell --exact golden_stop_all
then review it (git status tests/golden) and commit it
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_stop_all

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" + harness::filtered_out(1) + R"( filtered out; finished in T

)");
    EXPECT_EQ(t.status, 101);
    // Recording it as said, the test then passes.
    env.set["GOLDEN_UPDATE"] = "1";
    // Run on the same scratch folder, in which the file is still missing. Recording has to create
    // it, not just rewrite a file that exists.
    t = harness::run(kScratchSuite, {"--exact", "golden_stop_all"}, env);
    EXPECT_EQ(t.status, 0) << t.out;
    EXPECT_EQ(golden_file("stop_all.exitcode"), "0\n");
}

// A golden file that cannot be read for another reason than its absence
// is named with the system's reason, and no recording hint: only a missing
// one (a dangling link is one) is explained as such.
TEST(FlowCli, AGoldenFileThatIsNotAFileIsNamedWithItsReason) {
    // The lambdas below capture this path by reference, so it has to be declared before the rows
    // and live as long as they do.
    const fs::path golden = kRoot / "tests/golden/vell";
    struct Row {
        std::string label;
        std::function<void()> make;
        std::string failure;
    };
    const std::string path = "{root}/tests/golden/vell/stop_all.exitcode";
    // Starts with the end of the message line and a blank line and has no newline at its end,
    // because it is joined directly after the reason and the report's text continues with one.
    const std::string hint = "\n\nexplain:\ngolden file: " + path +
                             " does not exist\nto record it from the tool, run the test with "
                             "GOLDEN_UPDATE=1: GOLDEN_UPDATE=1 build/golden_vell --exact "
                             "golden_stop_all\nthen review it (git status tests/golden) and "
                             "commit it";
    const Row rows[] = {
        {"a folder",
         [&] {
             fs::remove(golden / "stop_all.exitcode");
             fs::create_directories(golden / "stop_all.exitcode");
         },
         "Failed to read " + path + ": Is a directory (os error 21)"},
        {"a file where its folder should be",
         [&] {
             // Replaces the whole golden folder by a plain file of the same name. The path to
             // stop_all.exitcode then leads through something that is no folder, which is error 20
             // and not the error 2 of a missing file.
             fs::remove_all(golden);
             std::ofstream(golden.string()) << "0\n";
         },
         "Failed to read " + path + ": Not a directory (os error 20)"},
        {"a dangling link",
         [&] {
             fs::remove(golden / "stop_all.exitcode");
             // The target is relative and is looked up beside the link, where no such file exists.
             // Opening the link gives the same error as a missing file, so the recording hint is
             // expected here too.
             fs::create_symlink("nowhere.exitcode", golden / "stop_all.exitcode");
         },
         "Failed to read " + path + ": No such file or directory (os error 2)" + hint},
        {"missing",
         [&] { fs::remove(golden / "stop_all.exitcode"); },
         "Failed to read " + path + ": No such file or directory (os error 2)" + hint},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Env env = fresh_root({{"GOLDEN_EXPLAIN", "1"}});
        // After fresh_root, which would otherwise copy intact files over the damage. The next
        // row's call clears it away again.
        row.make();
        Transcript t = harness::run(kScratchSuite, {"golden_stop_all"}, env);
        EXPECT_EQ(mask(t.out), R"(
running 1 test
test golden_stop_all ... FAILED

failures:

---- golden_stop_all stdout ----

thread 'golden_stop_all' (TID) panicked at tests/golden_vell.cpp:<pos>:
)" + row.failure + R"(
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_stop_all

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" + harness::filtered_out(1) + R"( filtered out; finished in T

)");
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.status, 101);
    }
}

// What a missing ready file's explanation says of each kind of entry under
// the home's .kiv: a folder ends in '/', a file (also where a folder should
// be) does not, a link is listed and not followed, and a .kiv that is
// empty, missing or no folder at all is said so.
TEST(FlowCli, AMissingReadyFileNamesEachKindOfEntryUnderTheKiv) {
    struct Row {
        std::string label, make, listing;
    };
    // Each command is run by the tool script with HOME set to the test's home. In the row with the
    // link, the folder it leads to does hold testid, so a listing that followed links would show
    // one entry more than expected.
    const Row rows[] = {
        {"an empty .kiv", "mkdir -p \"$HOME/.kiv\"", " nothing, it is empty"},
        {"the folder without its file", "mkdir -p \"$HOME/.kiv/vellery/testid\"",
         "\n  vellery/\n  vellery/testid/"},
        {"a file where the folder should be",
         "mkdir -p \"$HOME/.kiv/vellery\"; echo online > \"$HOME/.kiv/vellery/testid\"",
         "\n  vellery/\n  vellery/testid"},
        {"a link to a folder",
         "mkdir -p \"$HOME/.kiv\" \"$HOME/elsewhere/testid\"; ln -s ../elsewhere "
         "\"$HOME/.kiv/vellery\"",
         "\n  vellery"},
        {"a .kiv that is a file", "echo x > \"$HOME/.kiv\"",
         " it cannot be listed: Not a directory (os error 20)"},
        {"no .kiv", "true", " nothing, it does not exist"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Env env = fresh_root({{"GOLDEN_EXPLAIN", "1"}});
        // Written after fresh_root, which deletes everything under kRoot, and once for each row,
        // since the row's command is part of the script.
        const fs::path tool = kRoot / "making";
        // The marker goes to stderr and the final echo gives exit code 0, so the setup test passes
        // its other checks and stops at the ready file. The stream is a temporary: it is closed at
        // the end of the statement, before the script is started, and Linux refuses to run a file
        // that is still open for writing.
        std::ofstream(tool) << "#!/bin/sh\n" << row.make << "\necho READY:testid >&2\n";
        fs::permissions(tool, fs::perms::owner_all);
        env.set["VELL_BINARY"] = tool.string();
        Transcript t = harness::run(kScratchSuite, {"golden_setup"}, env);
        std::string out = t.out;
        for (size_t at; (at = out.find(tool.string())) != std::string::npos;) {
            out.replace(at, tool.string().size(), kStandin);
        }
        EXPECT_EQ(mask(out), R"(
running 1 test
test golden_setup ... FAILED

failures:

---- golden_setup stdout ----

thread 'golden_setup' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion failed: home.path().join(".kiv/vellery/testid/ready").exists()

explain:
command: {tool} setup testid
)" + kVars + R"(result: exit status 0
ready file: {home}/.kiv/vellery/testid/ready
under {home}/.kiv:)" + row.listing + R"(
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_setup

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" + harness::filtered_out(1) + R"( filtered out; finished in T

)");
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.status, 101);
    }
}

// Which file of PATH a start failure names: the first one the search may
// start, else the first of that name, whatever kind of entry it is.
TEST(FlowCli, AStartFailureNamesThePathCandidateTheSearchTried) {
    const fs::path dirs = kRoot / "path";
    struct Entry {
        std::string dir;
        std::string kind;  // "folder", "plain" (not executable), or a #! line
    };
    struct Row {
        std::vector<Entry> entries;
        std::string error, program, why;
    };
    // In the second row neither entry can be started, so the first one named bash is reported
    // although it is a folder. In the third, "a" is passed over because "b" is executable and
    // fails merely on its interpreter, yet the error stays the permission error met in "a". In the
    // last both are executable, and the first is named.
    const Row rows[] = {
        {{{"a", "plain"}}, "os error 13 [permission denied]: Permission denied", "a",
         "it is not executable"},
        {{{"a", "folder"}, {"b", "plain"}}, "os error 13 [permission denied]: Permission denied",
         "a", "it is a directory"},
        {{{"a", "plain"}, {"b", "#!/nonexistent/first"}},
         "os error 13 [permission denied]: Permission denied", "b",
         "its #! line names /nonexistent/first, which cannot be started"},
        {{{"a", "#!/nonexistent/first"}, {"b", "#!/nonexistent/second"}},
         "os error 2 [not found]: No such file or directory", "a",
         "its #! line names /nonexistent/first, which cannot be started"},
    };
    for (const Row& row : rows) {
        Env env = fresh_root({{"GOLDEN_EXPLAIN", "1"}});
        std::string search;
        // All three folders exist and are searched in every row; "c" stays empty. The real bash
        // must not be reachable, so PATH holds these folders and nothing else.
        for (const char* dir : {"a", "b", "c"}) {
            fs::create_directories(dirs / dir);
            search += (search.empty() ? "" : ":") + (dirs / dir).string();
        }
        for (const Entry& e : row.entries) {
            // The file is called bash because that is the program the suite starts for a pipeline.
            const fs::path bash = dirs / e.dir / "bash";
            if (e.kind == "folder") {
                fs::create_directories(bash);
                continue;
            }
            // The content of a plain entry is not meant to run. The others consist of a #! line
            // whose interpreter does not exist, so the file may be executed but the start still
            // fails.
            std::ofstream(bash) << (e.kind == "plain" ? "echo never\n" : e.kind + "\n");
            fs::permissions(bash, e.kind == "plain" ? fs::perms::owner_read | fs::perms::owner_write
                                                    : fs::perms::owner_all);
        }
        SCOPED_TRACE(row.program + ": " + row.why);
        env.set["PATH"] = search;
        Transcript t = harness::run(kScratchSuite, {"golden_deliver_no_target"}, env);
        EXPECT_EQ(mask(t.out), R"(
running 1 test
test golden_deliver_no_target ... FAILED

failures:

---- golden_deliver_no_target stdout ----

thread 'golden_deliver_no_target' (TID) panicked at tests/golden_vell.cpp:<pos>:
deliver_no_target failed: )" + row.error + R"(

explain:
command: bash -O lastpipe -c 'echo '\''msg'\'' | exec {tool} deliver nosuchid fromid'
pipeline: echo 'msg' | exec {tool} deliver nosuchid fromid
program: {root}/path/)" + row.program + R"(/bash
looked up on PATH: yes, PATH={root}/path/a:{root}/path/b:{root}/path/c
why: )" + row.why + "\n" + kVars + R"(note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_deliver_no_target

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" + harness::filtered_out(1) + R"( filtered out; finished in T

)");
        EXPECT_EQ(t.status, 101);
    }
}

// A tool path with a quote and a tab: the command, the pipeline and the
// variables all read as bash reads them, nothing invisible.
TEST(FlowCli, TheShellFormReadsAsBashReadsIt) {
    Env env = fresh_root({{"GOLDEN_EXPLAIN", "1"}, {"STANDIN_EXIT", "7"}});
    // This literal holds a real tab, while the \t in the raw text expected below is a backslash
    // and a letter. The report has to spell the tab out, or a pasted command would carry an
    // invisible character.
    fs::path dir = kRoot / "it's a\ttool";
    fs::create_directories(dir);
    // fs::copy_file copies the permissions too, so the copy can be executed.
    fs::copy_file(kStandin, dir / "vell");
    env.set["VELL_BINARY"] = (dir / "vell").string();
    Transcript t = harness::run(kScratchSuite, {"golden_deliver_no_target"}, env);
    // The path is quoted once in the pipeline and once more when the pipeline becomes the argument
    // of bash -c, so the two lines look different. In the pipeline, 'it' is closed, \' adds the
    // quote, and $'...' carries the part with the tab. The command puts the whole script into one
    // $'...' with the inner quotes escaped.
    EXPECT_EQ(mask(t.out), R"(
running 1 test
test golden_deliver_no_target ... FAILED

failures:

---- golden_deliver_no_target stdout ----

thread 'golden_deliver_no_target' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed: exit code mismatch for deliver_no_target
  left: 7
 right: 1

explain:
command: bash -O lastpipe -c $'echo \'msg\' | exec \'{root}/it\'\\\'\'s a\ttool/vell\' deliver nosuchid fromid'
pipeline: echo 'msg' | exec '{root}/it'\'$'s a\ttool/vell' deliver nosuchid fromid
variables: HOME={home} USERPROFILE={home} KIV_HOME={home}/.kiv VELL=$'{root}/it\'s a\ttool/vell' LIVE=$'{root}/it\'s a\ttool/vell live'
result: exit status 7
golden file: {root}/tests/golden/vell/deliver_no_target.exitcode
stderr: (empty)
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_deliver_no_target

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" + harness::filtered_out(1) + R"( filtered out; finished in T

)");
    EXPECT_EQ(t.status, 101);
}

// A diff line past the bound is cut inside, so its start still shows.
TEST(FlowCli, ALongDiffLineIsCutInsideNotDropped) {
    // The golden line comes first and matches, so the diff has a single added line of 20000
    // characters. The markers are on stderr although the failure comes from stdout.
    Env env = fresh_root({{"GOLDEN_EXPLAIN", "1"},
                          {"STANDIN_STDOUT", "listeners: 0\\n" + std::string(20000, 'x') + "\\n"},
                          {"STANDIN_STDERR", kAllMarkers}});
    Transcript t = harness::run(kScratchSuite, {"golden_list_empty"}, env);
    std::string left = "[108, 105, 115, 116, 101, 110, 101, 114, 115, 58, 32, 48, 10";
    // The assertion lists the output byte by byte and is not shortened; the bound applies to the
    // diff alone.
    for (int i = 0; i < 20000; ++i) left += ", 120";
    left += ", 10]";
    const std::string golden = "{root}/tests/golden/vell/list_empty.stdout";
    const std::string diff_head =
        "--- golden " + golden + "\n+++ actual\n@@ -1 +1,2 @@\n listeners: 0\n+";
    // The diff, cut at 16384 bytes: its head, then as much of the line as fits.
    const std::string real_head =
        std::regex_replace(diff_head, std::regex(R"(\{root\})"), kRoot.string());
    // If the head were 100 bytes long, 16284 of the x would still fit, and 100 + 20001 - 16384 =
    // 3717 bytes would be left out. The 20001 are the 20000 characters and the newline that ends
    // the line.
    const size_t kept = 16384 - real_head.size();
    const size_t left_out = real_head.size() + 20001 - 16384;
    EXPECT_EQ(mask(t.out), R"(
running 1 test
test golden_list_empty ... FAILED

failures:

---- golden_list_empty stdout ----

thread 'golden_list_empty' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed
  left: )" + left + R"(
 right: [108, 105, 115, 116, 101, 110, 101, 114, 115, 58, 32, 48, 10]

explain:
command: {tool} list
)" + kVars + R"(result: exit status 0
golden file: )" + golden + R"(
stdout differs from the golden file:
)" + diff_head + std::string(kept, 'x') +
                               "\n[" + std::to_string(left_out) +
                               R"( more bytes of the diff not shown]
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_list_empty

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" + harness::filtered_out(1) + R"( filtered out; finished in T

)");
    EXPECT_EQ(t.status, 101);
}

// Every file under a folder, relative to it, in byte order ("d/" for a folder).
std::set<std::string> tree(const fs::path& dir) {
    // Unlike file_names, this descends into the folders. The slash keeps a folder and a file of
    // the same name apart, so a ready file that was made as a folder would not compare equal.
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        names.insert(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
    }
    return names;
}

// The process ids a folder holds as file names, and those of them still
// running after a moment's grace (a killed orphan is reaped by init).
struct Recorded {
    // The number of files found, one per process. Callers check it along with the list below,
    // because an empty list of survivors also results when nothing was recorded.
    size_t count = 0;
    std::vector<pid_t> left;
};
Recorded recorded_processes(const fs::path& dir) {
    // Returns its findings and asserts nothing itself, so a failing test prints the surviving
    // process ids. A process that stays costs up to 5 s, 250 rounds of 20 ms.
    Recorded r;
    for (const auto& e : fs::directory_iterator(dir)) {
        ++r.count;
        pid_t pid = static_cast<pid_t>(std::stol(e.path().filename().string()));
        bool gone = false;
        for (int i = 0; i < 250 && !gone; ++i) {
            // Gone means that the system knows no process of that number. A killed process that is
            // not reaped yet still counts as present, as does one that may not be signalled.
            gone = ::kill(pid, 0) != 0 && errno == ESRCH;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!gone) r.left.push_back(pid);
    }
    return r;
}

// The text with every `from` made `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Each round searches from the start again, so the loop ends only if "to" does not contain
    // "from" and "from" is not empty. Replacing a path by {tool} meets both conditions.
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
}

// GOLDEN_KEEP_HOME=1: the homes of the two failing tests stay, with what the
// tool made in them, each named in its test's output with its runs to paste
// into bash there; the passing tests' homes go. Every process the tools
// started ends with its test all the same: each run leaves one behind in its
// group, and detaches a daemon (setsid) that the last test's `stop` requires
// gone for every earlier test, the failing ones included.
TEST(FlowCli, AFailingTestsHomeIsKeptWithItsRunsToReplay) {
    const fs::path base = fs::path(GV_BUILD_DIR) / "flow-cli-kept";
    const fs::path pids = base / "pids", daemons = base / "daemons";
    fs::remove_all(base);
    fs::create_directories(pids);
    fs::create_directories(daemons);
    // Kept means kept: removing them is the reader's part, here the test's.
    struct Cleanup {
        std::vector<fs::path> paths;
        // A destructor also runs when an ASSERT leaves the test early, so the kept homes do not
        // stay in the build folder after a failure.
        ~Cleanup() {
            for (const fs::path& p : paths) fs::remove_all(p);
        }
    } cleanup{{kHomes, base}};
    // The daemons only where KEPT_DAEMONS names their folder: not in a replay.
    const fs::path wrapper = base / "daemonizing";
    std::ofstream(wrapper) << "#!/bin/sh\n"
                              "if [ -n \"$KEPT_DAEMONS\" ]; then\n"
                              "  if [ \"$1\" = stop ]; then\n"
                              "    for p in \"$KEPT_DAEMONS\"/*; do\n"
                              "      [ \"$(cat \"$p\")\" = \"$HOME\" ] && continue\n"
                              "      s=$(cut -d' ' -f3 /proc/${p##*/}/stat 2>/dev/null)\n"
                              "      [ -n \"$s\" ] && [ \"$s\" != Z ] && { echo daemon alive >&2; exit 99; }\n"
                              "    done\n"
                              "  fi\n"
                              "  setsid sh -c 'sleep 60 & echo \"$HOME\" > \"$KEPT_DAEMONS/$!\"' "
                              "</dev/null >/dev/null 2>&1\n"
                              "fi\n"
                              "exec \"" << kStandin << "\" \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    // Kept apart from the variables added below because the replay at the end uses these alone. It
    // has to behave like the original run but must not leave processes or daemons behind.
    const std::map<std::string, std::string> tool = {
        {"STANDIN_EXIT_IF", "setup=7"}, {"STANDIN_ECHO", "1"}, {"STANDIN_READY", "1"},
        {"STANDIN_STDERR", kAllMarkers}};
    std::map<std::string, std::string> vars = tool;
    // Grace 0 makes the suite stop waiting for the outputs as soon as the tool has exited, and
    // this gives the "0 ms later" notes. The process left behind lives 60 s, so it is certain to
    // be still there at that moment.
    vars.insert({{"GOLDEN_KEEP_HOME", "1"},
                 {"GOLDEN_LEAK_TIMEOUT_MS", "0"},
                 {"STANDIN_LEAK_MS", "60000"},
                 {"KEPT_DAEMONS", daemons.string()},
                 {"STANDIN_PID_DIR", pids.string()}});
    Env env = fresh_root(vars);
    env.set["VELL_BINARY"] = wrapper.string();
    // Two fail (golden_setup's tool exits 7, golden_deliver_no_target's 0
    // where 1 is recorded), two pass; golden_stop_all runs last.
    const std::vector<std::string> selected = {"golden_setup", "golden_deliver_no_target",
                                               "golden_deliver", "golden_stop_all"};
    std::vector<std::string> args = {"--test-threads", "1", "--exact"};
    args.insert(args.end(), selected.begin(), selected.end());
    Transcript t = harness::run(kScratchSuite, args, env);
    // The end of the note on outputs held open. It stands at the top of a failing test's output
    // because it was printed while the tool ran, before the comparison failed.
    const std::string left_open =
        "` exited, but a process it left behind still held its output 0 ms later; the rest of "
        "its output was not read\n";
    const std::string exports =
        "  export HOME={home} USERPROFILE={home} KIV_HOME={home}/.kiv VELL={tool} "
        "LIVE='{tool} live'\n";
    const std::string expected = R"(
running 4 tests
test golden_deliver ... ok
test golden_deliver_no_target ... FAILED
test golden_setup ... FAILED
test golden_stop_all ... ok

failures:

---- golden_deliver_no_target stdout ----
note: `bash -O lastpipe -c 'echo '\''msg'\'' | exec {tool} deliver nosuchid fromid')" +
                                 left_open + R"(
thread 'golden_deliver_no_target' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed: exit code mismatch for deliver_no_target
  left: 0
 right: 1
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace
home kept (GOLDEN_KEEP_HOME=1): {home}
to replay its tool runs, paste into bash:
  cd {home}
)" + exports + R"(  bash -O lastpipe -c 'echo '\''msg'\'' | exec {tool} deliver nosuchid fromid'

---- golden_setup stdout ----
note: `{tool} setup testid)" + left_open + R"(
thread 'golden_setup' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed: exit code mismatch for setup
  left: 7
 right: 0
home kept (GOLDEN_KEEP_HOME=1): {home}
to replay its tool runs, paste into bash:
  cd {home}
)" + exports + R"(  {tool} setup testid


failures:
    golden_deliver_no_target
    golden_setup

test result: FAILED. 2 passed; 2 failed; 0 ignored; 0 measured; )" +
                                 harness::filtered_out(selected.size()) +
                                 R"( filtered out; finished in T

)";
    // The tool's path is the wrapper's here, which mask does not know, so it is replaced by the
    // same placeholder first.
    EXPECT_EQ(mask(replaced(t.out, wrapper.string(), "{tool}")), expected);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 101);

    // Every tool run and the process each left behind are gone: six runs
    // (golden_deliver makes three).
    const Recorded recorded = recorded_processes(pids);
    EXPECT_EQ(recorded.count, 12u);
    EXPECT_EQ(recorded.left, std::vector<pid_t>{});
    // So is every daemon (those of golden_stop_all too, that no later test checked).
    const Recorded detached = recorded_processes(daemons);
    // One daemon for each of the six runs, as the wrapper starts one whenever it is called with
    // KEPT_DAEMONS set.
    EXPECT_EQ(detached.count, 6u);
    EXPECT_EQ(detached.left, std::vector<pid_t>{});

    // The homes named, in the order of the failures, and their replay lines.
    struct Kept {
        fs::path home;
        std::string script;
    };
    std::vector<Kept> kept;
    // The first group is the home's path. The second takes all following lines that are indented
    // by two spaces, so the script ends at the first line that is not.
    const std::regex block(R"(home kept \(GOLDEN_KEEP_HOME=1\): ([^\n]+)\n)"
                           R"(to replay its tool runs, paste into bash:\n((?:  [^\n]*\n)+))");
    for (auto it = std::sregex_iterator(t.out.begin(), t.out.end(), block);
         it != std::sregex_iterator(); ++it) {
        // Takes the two spaces of indentation off each line. The group in front keeps the newline,
        // so the lines stay separate commands.
        std::string script = std::regex_replace((*it)[2].str(), std::regex("(^|\n)  "), "$1");
        kept.push_back({(*it)[1].str(), script});
    }
    // Stops the test here if it fails, since the code below uses kept[0] and kept[1].
    ASSERT_EQ(kept.size(), 2u) << t.out;
    // Only those two are left, each with what the tool made in it.
    std::set<std::string> left;
    // Together with the comparison below, this shows that the homes of the two passing tests were
    // removed and that the paths in the report are the real ones.
    for (const auto& e : fs::directory_iterator(kHomes)) left.insert(e.path().string());
    EXPECT_EQ(left, (std::set<std::string>{kept[0].home.string(), kept[1].home.string()}));
    // What both homes have in common. The settings file does not come from the tool: the kept home
    // in the next test holds it too, and the tool there creates nothing.
    const std::set<std::string> settings = {".mivra/", ".mivra/settings.json", ".kiv/",
                                            ".kiv/vellery/"};
    auto with = [&](const std::string& id) {
        std::set<std::string> names = settings;
        names.insert({".kiv/vellery/" + id + "/", ".kiv/vellery/" + id + "/ready"});
        return names;
    };
    // The failures are reported with golden_deliver_no_target first, so kept[0] is its home. Its
    // ready folder bears the sender's id from "deliver nosuchid fromid", and that of the setup run
    // bears testid.
    EXPECT_EQ(tree(kept[0].home), with("fromid"));
    EXPECT_EQ(tree(kept[1].home), with("testid"));

    // Pasted into bash elsewhere, the lines run the tool in the home as the
    // test did: its exit code, and what it saw.
    const std::pair<int, std::string> replayed[] = {
        {0, "arg: deliver\narg: nosuchid\narg: fromid\n"}, {7, "arg: setup\narg: testid\n"}};
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(kept[i].script);
        const std::string home = kept[i].home.string();
        // Removes what the first run created, so that the ready file found after the replay must
        // have been made by the replay.
        fs::remove_all(kept[i].home / ".kiv");
        // Started in another folder and with the tool's settings alone, so that the home and the
        // VELL variables can come from nowhere but the pasted lines. KEPT_DAEMONS is absent, and
        // so the wrapper starts no daemon.
        Transcript r = harness::run("/bin/bash", {"-c", kept[i].script}, Env{tool, {}}, GV_BUILD_DIR);
        EXPECT_EQ(r.status, replayed[i].first);
        EXPECT_EQ(r.out, replayed[i].second + "VELL=" + wrapper.string() + "\nLIVE=" + wrapper.string() +
                             " live\nHOME=" + home + "\nUSERPROFILE=" + home +
                             "\nKIV_HOME=" + home + "/.kiv\n");
        EXPECT_EQ(r.err, kAllMarkers);
        EXPECT_TRUE(fs::exists(kept[i].home / ".kiv/vellery" /
                               (i == 0 ? "fromid" : "testid") / "ready"));
    }
}

// A kept home is no temporary of the process any more: a fail-fast stop that
// ends the process with a test still running removes that test's home and
// ends its tool, but leaves the home kept before it.
TEST(FlowCli, AKeptHomeOutlivesAnExitThatRemovesTheOthers) {
    const fs::path base = fs::path(GV_BUILD_DIR) / "flow-cli-kept-exit";
    fs::remove_all(base);
    fs::create_directories(base / "pids");
    struct Cleanup {
        std::vector<fs::path> paths;
        ~Cleanup() {
            for (const fs::path& p : paths) fs::remove_all(p);
        }
    } cleanup{{kHomes, base}};
    const fs::path tool = base / "tool";
    // golden_setup fails once golden_stop_all's tool runs (a few seconds at most).
    const std::string pids = (base / "pids").string();
    // Makes the order certain without relying on speed. The setup command waits for a file in
    // pids, up to 500 times 0.01 s, and then fails; the stop command writes that file and then
    // hangs. As it continues with exec, the sleep keeps the process id that was recorded.
    std::ofstream(tool) << "#!/bin/sh\ncase $1 in\n"
                           "  setup) for i in $(seq 500); do [ -n \"$(ls '" << pids << "')\" ] && break; "
                           "sleep 0.01; done; exit 7 ;;\n"
                           "  stop) echo > '" << pids << "/'$$; exec sleep 60 ;;\nesac\nexit 0\n";
    fs::permissions(tool, fs::perms::owner_all);
    Env env = fresh_root({{"GOLDEN_KEEP_HOME", "1"}, {"TEST_UNSTABLE_OVERRIDE", "1"}});
    env.set["VELL_BINARY"] = tool.string();
    // Two threads are needed: on one, the second test would not be running when the first fails,
    // and there would be no unfinished home to remove.
    Transcript t = harness::run(kScratchSuite,
                                {"-Z", "unstable-options", "--fail-fast", "--test-threads", "2",
                                 "--exact", "golden_setup", "golden_stop_all"},
                                env);
    // Two tests are announced but one result is reported, as the other was still running when the
    // run stopped. It is missing from the passed and failed counts, while the filtered count is
    // still that of a selection of two.
    EXPECT_EQ(mask(replaced(t.out, tool.string(), "{tool}")), R"(
running 2 tests
test golden_setup ... FAILED

failures:

---- golden_setup stdout ----

thread 'golden_setup' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed: exit code mismatch for setup
  left: 7
 right: 0
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace
home kept (GOLDEN_KEEP_HOME=1): {home}
to replay its tool runs, paste into bash:
  cd {home}
  export HOME={home} USERPROFILE={home} KIV_HOME={home}/.kiv VELL={tool} LIVE='{tool} live'
  {tool} setup testid


failures:
    golden_setup

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" +
                         harness::filtered_out(2) + R"( filtered out; finished in T

)");
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 101);
    std::smatch named;
    // Stops the test if no home is named, because the checks below use the path found.
    ASSERT_TRUE(std::regex_search(t.out, named, std::regex(R"(home kept \(GOLDEN_KEEP_HOME=1\): ([^\n]+)\n)")));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(kHomes)) left.insert(e.path().string());
    // The home of golden_stop_all, in use when the process ended, must be gone, while the one
    // named in the report must still exist.
    EXPECT_EQ(left, std::set<std::string>{named[1].str()});
    // The tool script writes nothing to its home, so what is left is what the suite itself put
    // there.
    EXPECT_EQ(tree(named[1].str()), (std::set<std::string>{".mivra/", ".mivra/settings.json"}));
    // The hanging tool was started, and is gone.
    const Recorded recorded = recorded_processes(base / "pids");
    // One record, written by the stop command. It shows that the hanging tool had really started
    // before the run was stopped.
    EXPECT_EQ(recorded.count, 1u);
    EXPECT_EQ(recorded.left, std::vector<pid_t>{});
}

// With none of the workflow variables set (or the switches at 0), a failing
// run reads byte for byte as it always has.
TEST(FlowCli, WithoutTheSwitchesTheOutputIsTheUsualOne) {
    // Written out in full and not derived from another transcript, as it is the reference for the
    // plain format. A change in this text means that ordinary runs look different.
    const std::string expected = R"(
running 2 tests
test golden_list_empty ... FAILED
test golden_setup ... FAILED

failures:

---- golden_list_empty stdout ----

thread 'golden_list_empty' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed: exit code mismatch for list_empty
  left: 7
 right: 0
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace

---- golden_setup stdout ----

thread 'golden_setup' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed: exit code mismatch for setup
  left: 7
 right: 0


failures:
    golden_list_empty
    golden_setup

test result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; )" + harness::filtered_out(2) + R"( filtered out; finished in T

)";
    // Unset and "0" must give the same output. The second case would fail if a switch were tested
    // for being present and not for its value.
    for (const std::map<std::string, std::string>& vars :
         {std::map<std::string, std::string>{},
          std::map<std::string, std::string>{
              {"GOLDEN_EXPLAIN", "0"}, {"GOLDEN_UPDATE", "0"}, {"GOLDEN_KEEP_HOME", "0"}}}) {
        Env env = fresh_root(vars);
        // Both the exit code and the stdout are wrong, but the code is compared first, so the
        // report of golden_list_empty stops there and says nothing of the stdout.
        env.set["STANDIN_EXIT"] = "7";
        env.set["STANDIN_STDOUT"] = "other\\n";
        // Sharding variables inherited from the process that runs this program would drop tests
        // from the run or create a status file.
        env.unset = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"};
        Transcript t = harness::run(
            kScratchSuite, {"--test-threads", "1", "golden_list_empty", "golden_setup"}, env);
        EXPECT_EQ(mask(t.out), expected);
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.status, 101);
        // Nothing was recorded.
        EXPECT_EQ(golden_file("setup.exitcode"), "0\n");
        EXPECT_EQ(golden_file("list_empty.stdout"), "listeners: 0\n");
        // Nor was a home kept.
        EXPECT_TRUE(fs::is_empty(kHomes));
    }
}


// Whether the scratch golden files are byte for byte the source's, no file
// more, none less.
bool golden_as_recorded() {
    // The names are compared first: the loop below can then read each source file's counterpart
    // knowing that it exists, and an additional file does not go unnoticed.
    if (file_names(kRoot / "tests/golden/vell") != file_names(kSourceGolden)) return false;
    for (const std::string& name : file_names(kSourceGolden)) {
        if (golden_file(name) != harness::slurp((kSourceGolden / name).string())) return false;
    }
    return true;
}

// The report of a run of one failing test, its message given.
std::string one_failure(const std::string& test, const std::string& message,
                        const std::string& after = "") {
    // The message is passed without a newline at its end, since the text after it supplies one.
    // What stands in "after" follows the summary, where a recording run names the files it wrote.
    return "\nrunning 1 test\ntest " + test + " ... FAILED\n\nfailures:\n\n---- " + test +
           " stdout ----\n\nthread '" + test + "' (TID) panicked at tests/golden_vell.cpp:<pos>:\n" +
           message +
           "\nnote: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n\n\n"
           "failures:\n    " +
           test + "\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; " +
           harness::filtered_out(1) + " filtered out; finished in T\n\n" + after;
}

// What bash reads about itself from the environment (start files, options,
// exported functions) cannot make it wait for the tool as a child and
// report its crash as 128 + 11: the crash is seen, and nothing recorded.
TEST(FlowCli, BashsOwnSettingsCannotTurnACrashIntoARecordedCode) {
    const fs::path files = fs::path(GV_BUILD_DIR) / "flow-cli-bash-env";
    fs::remove_all(files);
    fs::create_directories(files);
    // With job control on, bash ignores lastpipe and runs the end of the pipeline as a child. It
    // would then outlive the crash and exit with 139, 128 + 11, which looks like an ordinary exit
    // code.
    std::ofstream(files / "job_control") << "set -m\n";
    // A function called exec would take the place of the builtin and run the tool as a child of
    // bash, with the same result.
    std::ofstream(files / "exec_function") << "exec() { \"$@\"; }\n";
    const std::map<std::string, std::string> rows[] = {
        {{"SHELLOPTS", "monitor"}},
        // What `export SHELLOPTS` in an interactive bash exports.
        {{"SHELLOPTS", "braceexpand:emacs:hashall:histexpand:history:interactive-comments:monitor"}},
        {{"BASH_ENV", (files / "job_control").string()}},
        {{"BASH_ENV", (files / "exec_function").string()}},
        {{"BASH_FUNC_exec%%", "() { \"$@\"; }"}},
        {{"BASHOPTS", "execfail:xpg_echo"}, {"ENV", (files / "job_control").string()}},
    };
    // The same report is expected of every row: the signal is seen as a signal, the test fails,
    // and the closing line says that no file was written.
    const std::string expected = one_failure(
        "golden_deliver_no_target",
        "deliver_no_target.exitcode not recorded: the tool has no exit status (ended by signal 11 "
        "(SIGSEGV))",
        "golden: no golden file changed\n");
    for (const auto& row : rows) {
        // Labels the row with the first variable in the order of names, which is enough to tell
        // the rows apart as the values differ.
        SCOPED_TRACE(row.begin()->first + "=" + row.begin()->second);
        Env env = fresh_root({{"GOLDEN_UPDATE", "1"}, {"STANDIN_KILL", "SEGV"}});
        env.set.insert(row.begin(), row.end());
        Transcript t = harness::run(kScratchSuite, {"golden_deliver_no_target"}, env);
        EXPECT_EQ(mask(t.out), expected);
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.status, 101);
        // The failure message alone would not prove it: a wrong code could have been written
        // before the test failed.
        EXPECT_TRUE(golden_as_recorded());
        EXPECT_TRUE(fs::is_empty(kHomes));
    }
    fs::remove_all(files);
}

// Those settings still reach the tool as they are, in the pipelines as in
// the direct runs: bash starts with them emptied (the variables line), and
// env hands them over (the pipeline).
TEST(FlowCli, ThePipelinesToolGetsBashsOwnSettingsAsTheDirectRunsDo) {
    Env env = fresh_root({{"GOLDEN_EXPLAIN", "1"},
                          {"STANDIN_EXIT_IF", "deliver=1"},
                          {"STANDIN_ENV_OF", "SHELLOPTS,BASHOPTS,BASH_ENV,BASH_FUNC_exec%%"},
                          {"SHELLOPTS", "monitor"},
                          {"BASHOPTS", "execfail"},
                          {"BASH_ENV", "/no/start file"},
                          {"BASH_FUNC_exec%%", "() {  \"$@\"; }"}});
    Transcript t = harness::run(
        kScratchSuite, {"--test-threads", "1", "golden_deliver_no_target", "golden_stop_nonexistent"},
        env);
    // In the order in which STANDIN_ENV_OF asks for the variables. The env call in the expected
    // pipeline lists them by name, so the two orders differ.
    const std::string seen =
        "SHELLOPTS=monitor\nBASHOPTS=execfail\nBASH_ENV=/no/start file\nBASH_FUNC_exec%%=() {  \"$@\"; }\n";
    // The byte count is computed, so that a changed value needs no new number. The two blanks
    // inside the function's braces must survive the quoting on the way through bash.
    const std::string block = "stderr (" + std::to_string(seen.size()) + R"( bytes):
  SHELLOPTS=monitor
  BASHOPTS=execfail
  BASH_ENV=/no/start file
  BASH_FUNC_exec%%=() {  "$@"; })";
    // Both tests must show the same values. The emptied settings are in the variables line of the
    // pipeline alone, since the direct run involves no bash and passes the environment on as it
    // is.
    EXPECT_EQ(mask(t.out), R"(
running 2 tests
test golden_deliver_no_target ... FAILED
test golden_stop_nonexistent ... FAILED

failures:

---- golden_deliver_no_target stdout ----

thread 'golden_deliver_no_target' (TID) panicked at tests/golden_vell.cpp:<pos>:
deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: )" + seen + R"(

explain:
command: bash -O lastpipe -c 'echo '\''msg'\'' | exec env BASHOPTS=execfail '\''BASH_ENV=/no/start file'\'' '\''BASH_FUNC_exec%%=() {  "$@"; }'\'' SHELLOPTS=monitor {tool} deliver nosuchid fromid'
pipeline: echo 'msg' | exec env BASHOPTS=execfail 'BASH_ENV=/no/start file' 'BASH_FUNC_exec%%=() {  "$@"; }' SHELLOPTS=monitor {tool} deliver nosuchid fromid
variables: HOME={home} USERPROFILE={home} KIV_HOME={home}/.kiv VELL={tool} LIVE='{tool} live' BASHOPTS='' BASH_ENV='' BASH_FUNC_exec%%='' SHELLOPTS=''
result: exit status 1
)" + block + R"(
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace

---- golden_stop_nonexistent stdout ----

thread 'golden_stop_nonexistent' (TID) panicked at tests/golden_vell.cpp:<pos>:
stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: )" + seen + R"(

explain:
command: {tool} stop nosuchid
)" + kVars + R"(result: exit status 0
)" + block + R"(


failures:
    golden_deliver_no_target
    golden_stop_nonexistent

test result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; )" + harness::filtered_out(2) + R"( filtered out; finished in T

)");
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 101);
}

// A tool that cannot start is an error in both forms, never a code: not
// bash's 127 or 126 for a pipeline, seen before it runs or from what bash
// says, and nothing is recorded.
TEST(FlowCli, AToolThatDidNotStartIsRecordedNowhere) {
    const fs::path missing = kRoot / "no such dir/vell";
    const fs::path plain = kRoot / "plain";
    const fs::path foreign = kRoot / "foreign";
    struct Row {
        fs::path tool;
        std::string direct, pipeline;
    };
    // Each tool is tried in both forms. Run directly, the system's error is reported. In a
    // pipeline the first two are found out by looking at the file, while the third passes that
    // look and is known by the message bash prints.
    const Row rows[] = {
        {missing, "os error 2 [not found]: No such file or directory",
         "[not found]: the tool did not start: {root}/no such dir/vell: no file at that path"},
        {plain, "os error 13 [permission denied]: Permission denied",
         "[permission denied]: the tool did not start: {root}/plain: it is not executable"},
        // Executable, yet no program of this system: only bash's words show it.
        {foreign, "os error 8 [other error]: Exec format error",
         "[permission denied]: the tool did not start: bash: line 1: {root}/foreign: cannot "
         "execute binary file: Exec format error"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tool);
        Env env = fresh_root({{"GOLDEN_UPDATE", "1"}});
        // Written again for every row because fresh_root has just emptied the folder. The first
        // tool, "missing", is deliberately not created.
        std::ofstream(plain) << "0\n";
        // The literal is in two pieces because a hex escape takes in all hex digits that follow:
        // in one piece, the E would become part of the \x7f.
        std::ofstream(foreign) << "\x7f" "ELF not a program\n";
        fs::permissions(foreign, fs::perms::owner_all);
        env.set["VELL_BINARY"] = r.tool.string();
        Transcript t = harness::run(kScratchSuite, {"golden_stop_all"}, env);
        EXPECT_EQ(mask(t.out), one_failure("golden_stop_all",
                                           "failed to run vell.sh stop --all: " + r.direct,
                                           "golden: no golden file changed\n"));
        // Checked after each form and not once at the end, so a failure tells which of them wrote
        // something.
        EXPECT_TRUE(golden_as_recorded());
        t = harness::run(kScratchSuite, {"golden_deliver_no_target"}, env);
        EXPECT_EQ(mask(t.out), one_failure("golden_deliver_no_target",
                                           "deliver_no_target failed: " + r.pipeline,
                                           "golden: no golden file changed\n"));
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.status, 101);
        EXPECT_TRUE(golden_as_recorded());
        EXPECT_TRUE(fs::is_empty(kHomes));
    }
    // Explained, the file looked at is the tool's, not bash's.
    Env env = fresh_root({{"GOLDEN_EXPLAIN", "1"}});
    // Here bash could be started and the tool behind it could not. The program line therefore has
    // to name the tool's path; the earlier test of a PATH without bash covers the opposite case.
    env.set["VELL_BINARY"] = missing.string();
    Transcript t = harness::run(kScratchSuite, {"golden_deliver_no_target"}, env);
    EXPECT_EQ(mask(t.out), one_failure("golden_deliver_no_target", R"(deliver_no_target failed: [not found]: the tool did not start: {root}/no such dir/vell: no file at that path

explain:
command: bash -O lastpipe -c 'echo '\''msg'\'' | exec '\''{root}/no such dir/vell'\'' deliver nosuchid fromid'
pipeline: echo 'msg' | exec '{root}/no such dir/vell' deliver nosuchid fromid
program: {root}/no such dir/vell
looked up on PATH: no, the name is a path
why: no file at that path
variables: HOME={home} USERPROFILE={home} KIV_HOME={home}/.kiv VELL='{root}/no such dir/vell' LIVE='{root}/no such dir/vell live')"));
}

// A home the tool made deeper than any path can name (2200 folders) goes
// with everything in it, and the run says nothing of it.
TEST(FlowCli, AHomeOfAnyDepthIsRemoved) {
    // Each level adds at least 2 bytes to the path, a character and a slash. 2200 levels come to
    // 4400 bytes or more, past the 4096 that Linux accepts in one path, so the home cannot be
    // removed by the full names of its entries.
    Env env = fresh_root({{"STANDIN_DEEP", "2200"}, {"STANDIN_STDERR", kAllMarkers}});
    Transcript t = harness::run(kScratchSuite, {"golden_stop_all"}, env);
    // The whole output is compared, so a warning about the removal would show here or in the
    // stderr check below.
    EXPECT_EQ(mask(t.out), harness::running_line(1) +
                               "test golden_stop_all ... ok\n\ntest result: ok. 1 passed; 0 failed; "
                               "0 ignored; 0 measured; " +
                               harness::filtered_out(1) + " filtered out; finished in T\n\n");
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
    EXPECT_TRUE(fs::is_empty(kHomes));
}

}  // namespace
