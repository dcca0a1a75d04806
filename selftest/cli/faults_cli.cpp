// The runner against a world that misbehaves: tools that leave processes
// behind, real signals (at any moment, with any number of threads), early
// ends, odd stack settings. After each, no tool process and no home may be
// left.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "background.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using harness::Env;
using harness::Scratch;
using harness::Started;
using harness::start;
using Clock = std::chrono::steady_clock;

const std::string kGolden = GV_GOLDEN_VELL;
const std::string kStandin = GV_STANDIN;
const std::string kVell = GV_REFERENCE_VELL;

TEST(Interrupt, ASignalEndsEveryToolRemovesEveryHomeAndExitsWithItsStatus) {
    struct Row {
        int signal;
        const char* name;
    };
    for (Row row : {Row{SIGINT, "SIGINT"}, Row{SIGTERM, "SIGTERM"}, Row{SIGHUP, "SIGHUP"},
                    Row{SIGQUIT, "SIGQUIT"}}) {
        SCOPED_TRACE(row.name);
        Scratch s(std::string("signal-") + row.name);
        Env env{{{"TMPDIR", s.tmp().string()},
                 {"VELL_BINARY", kStandin},
                 {"STANDIN_SLEEP_MS", "30000"},
                 {"STANDIN_PID_DIR", s.pids().string()}},
                {}};
        const std::size_t n = harness::golden_tests().size();
        Started run =
            start({"--test-threads", std::to_string(n)}, env, s.base / "out", s.base / "err");
        // Every test is inside its tool: a home and a tool each.
        ASSERT_TRUE(harness::eventually([&] { return s.count(s.pids()) == n; }));
        EXPECT_EQ(s.count(s.tmp()), n);
        ::kill(run.pid, row.signal);
        EXPECT_EQ(run.wait(), 128 + row.signal);
        EXPECT_EQ(harness::slurp((s.base / "out").string()), harness::running_line(n));
        EXPECT_EQ(harness::slurp((s.base / "err").string()),
                  std::string("error: interrupted by ") + row.name + "\n");
        EXPECT_EQ(s.count(s.tmp()), 0u);
        EXPECT_EQ(s.left_running(), std::vector<std::string>{});
    }
}

// A listing has no tool and no home: a signal ends it at once, even in the
// middle of a write that cannot go on.
TEST(Interrupt, AListingStuckOnItsOutputEndsWithTheSignalsStatus) {
    Scratch s("signal-listing");
    Started run = start({"--list"}, Env{{}, {}}, s.base / "out", s.base / "err",
                        {.stdout_to_pipe = true, .stdout_full = true});
    ASSERT_TRUE(harness::eventually([&] {
        std::ifstream wchan("/proc/" + std::to_string(run.pid) + "/wchan");
        std::string where;
        std::getline(wchan, where);
        return where.find("pipe_write") != std::string::npos;  // "anon_pipe_write" on newer kernels
    }));
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(run.wait(), 128 + SIGTERM);
    EXPECT_EQ(harness::slurp((s.base / "err").string()), "error: interrupted by SIGTERM\n");
    ::close(run.stdout_pipe);
}

// Whether golden_vell waits inside a write to a pipe nobody reads.
bool stuck_on_pipe(pid_t pid) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return where.find("pipe_write") != std::string::npos;  // "anon_pipe_write" on newer kernels
}

struct SignalRow {
    int signal;
    const char* name;
};
const SignalRow kInterrupts[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};

TEST(Interrupt, EverySignalEndsAListingStuckOnItsOutput) {
    for (const SignalRow& row : kInterrupts) {
        SCOPED_TRACE(row.name);
        Scratch s(std::string("listing-") + row.name);
        Started run = start({"--list"}, Env{{}, {}}, s.base / "out", s.base / "err",
                        {.stdout_to_pipe = true, .stdout_full = true});
        ASSERT_TRUE(harness::eventually([&] { return stuck_on_pipe(run.pid); }));
        ::kill(run.pid, row.signal);
        EXPECT_EQ(run.wait(), 128 + row.signal);
        EXPECT_EQ(harness::slurp((s.base / "err").string()),
                  std::string("error: interrupted by ") + row.name + "\n");
        ::close(run.stdout_pipe);
    }
}

// A signal ignored when golden_vell started (nohup, a shell's background
// job) stays ignored, in a run and in a listing alike; the others still end
// it as ever.
TEST(Interrupt, SignalsIgnoredAtTheStartStayIgnored) {
    struct Row {
        bool listing;
        std::vector<int> ignored;
        SignalRow ending;
    };
    const Row rows[] = {
        {false, {SIGHUP, SIGINT}, {SIGTERM, "SIGTERM"}},
        {false, {SIGTERM, SIGQUIT}, {SIGHUP, "SIGHUP"}},
        {true, {SIGHUP, SIGINT}, {SIGQUIT, "SIGQUIT"}},
        {true, {SIGTERM, SIGQUIT}, {SIGINT, "SIGINT"}},
    };
    const std::size_t n = harness::golden_tests().size();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.listing ? "listing" : "run") + ", ended by " +
                     row.ending.name);
        Scratch s(std::string("ignored-") + (row.listing ? "listing-" : "run-") + row.ending.name);
        Env env{{{"TMPDIR", s.tmp().string()},
                 {"VELL_BINARY", kStandin},
                 {"STANDIN_SLEEP_MS", "30000"},
                 {"STANDIN_PID_DIR", s.pids().string()}},
                {}};
        Started run =
            row.listing
                ? start({"--list"}, env, s.base / "out", s.base / "err",
                        {true, true, row.ignored})
                : start({"--test-threads", std::to_string(n)}, env, s.base / "out",
                        s.base / "err", {false, false, row.ignored});
        // Every test inside its tool, or the listing inside its write.
        ASSERT_TRUE(harness::eventually(
            [&] { return row.listing ? stuck_on_pipe(run.pid) : s.count(s.pids()) == n; }));
        for (int signal : row.ignored) ::kill(run.pid, signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(run.running());
        ::kill(run.pid, row.ending.signal);
        EXPECT_EQ(run.wait(), 128 + row.ending.signal);
        if (!row.listing) {
            EXPECT_EQ(harness::slurp((s.base / "out").string()), harness::running_line(n));
        }
        EXPECT_EQ(harness::slurp((s.base / "err").string()),
                  std::string("error: interrupted by ") + row.ending.name + "\n");
        EXPECT_EQ(s.count(s.tmp()), 0u);
        EXPECT_EQ(s.left_running(), std::vector<std::string>{});
        if (row.listing) ::close(run.stdout_pipe);
    }
}

// Signals at random moments (homes being made, tools starting, tests
// ending, the report being written), with 2, 4 and 9 threads, tools that
// leave processes behind and detach daemons, a JUnit file being written.
TEST(Interrupt, AnyMomentAnyThreadCountLeavesNothingBehind) {
    Scratch s("interrupt-rounds");
    fs::path tool = s.script(
        "tool", "echo x > \"" + s.pids().string() + "/$$\"\n"
                "(exec sleep 30) & echo x > \"" + s.pids().string() + "/$!\"\n"
                "setsid bash -c 'sleep 30 & echo x > \"" + s.pids().string() +
                    "/$!\"' </dev/null >/dev/null 2>&1\n"
                "sleep 0.$((RANDOM % 3))\n"
                "exec \"" + kVell + "\" \"$@\"\n");
    std::ofstream(s.base / "report.xml") << "old";
    Env env{{{"TMPDIR", s.tmp()},
             {"VELL_BINARY", tool},
             {"GOLDEN_LEAK_TIMEOUT_MS", "50"},
             {"XML_OUTPUT_FILE", (s.base / "report.xml").string()}},
            {}};
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    const char* names[] = {"SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"};
    std::mt19937 random(20261216);
    int homes = 0, temporaries = 0, wrong = 0;
    for (int round = 0; round < 36; ++round) {
        const int threads = std::array{2, 4, 9}[round % 3];
        const int which = (round / 3) % 4;
        std::ofstream(s.base / "report.xml", std::ios::trunc) << "old";
        harness::Started run = harness::start({"--test-threads", std::to_string(threads)}, env,
                                              s.base / "out", s.base / "err");
        // From its first line on, it handles the signals (an instrumented
        // build may take a while to get there); then any moment.
        const auto bound = Clock::now() + std::chrono::seconds(20);
        const auto started = [&] {
            std::error_code error;
            const auto size = fs::file_size(s.base / "out", error);
            return !error && size > 0;
        };
        while (!started() && Clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 400000));
        ::kill(run.pid, signals[which]);
        const int status = run.wait();
        const std::string err = harness::slurp((s.base / "err").string());
        // A run that finished first ends as usual.
        const bool finished = status == 0 && err.empty();
        if (!finished &&
            (status != 128 + signals[which] ||
             err != std::string("error: interrupted by ") + names[which] + "\n")) {
            ++wrong;
            ADD_FAILURE() << "round " << round << ": status " << status << ", stderr " << err;
        }
        homes += static_cast<int>(s.names(s.tmp()).size());
        for (const std::string& name : s.names(s.base)) {
            if (name.ends_with(".tmp")) ++temporaries;
        }
        EXPECT_EQ(s.left_running(), std::vector<std::string>{}) << "round " << round;
        fs::remove_all(s.tmp());
        fs::create_directories(s.tmp());
        for (const auto& e : fs::directory_iterator(s.pids())) fs::remove(e.path());
        // The old report stays whole until a finished run replaces it.
        const std::string report = harness::slurp((s.base / "report.xml").string());
        const bool whole = report.starts_with("<?xml") && report.ends_with("</testsuites>\n");
        EXPECT_TRUE(finished ? whole : report == "old")
            << round << ": " << report.substr(0, 80) << " status " << status << " err " << err;
    }
    EXPECT_EQ(homes, 0);
    EXPECT_EQ(temporaries, 0);
    EXPECT_EQ(wrong, 0);
}

TEST(EarlyExit, FailFastEndsTheToolsOfTestsStillRunning) {
    Scratch s("fail-fast");
    // The unknown command is accepted (exit 0: a failure at once); every
    // other command sleeps, writing into its home after a while.
    fs::path tool = s.script("tool", "echo $$ > \"" + s.pids().string() +
                                         "/$$\"\n"
                                         "[ \"$1\" = foobar ] && exit 0\n"
                                         "sleep 2; mkdir -p \"$KIV_HOME/late\"; exec sleep 30\n");
    Env env{{{"TMPDIR", s.tmp().string()},
             {"VELL_BINARY", tool.string()},
             {"TEST_UNSTABLE_OVERRIDE", "1"}},
            {}};
    // A thread per test: the failing test runs whatever its place in the table.
    const std::string threads = std::to_string(harness::golden_tests().size());
    Started run = start({"-Z", "unstable-options", "--fail-fast", "--test-threads", threads}, env,
                        s.base / "out", s.base / "err");
    EXPECT_EQ(run.wait(), 101);
    std::string out = harness::slurp((s.base / "out").string());
    EXPECT_NE(out.find("test golden_unknown_cmd ... FAILED\n"), std::string::npos) << out;
    EXPECT_NE(out.find("test result: FAILED."), std::string::npos) << out;
    EXPECT_EQ(harness::slurp((s.base / "err").string()), "");
    EXPECT_EQ(s.left_running(), std::vector<std::string>{});
    // Nothing comes back to write into a removed home.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(s.count(s.tmp()), 0u);
}

TEST(EarlyExit, AClosedStandardOutputEndsTheRunAndItsTools) {
    Scratch s("closed-stdout");
    fs::path tool = s.script("tool", "echo $$ > \"" + s.pids().string() +
                                         "/$$\"\n"
                                         "[ \"$1\" = foobar ] && exit 2\n"
                                         "exec sleep 30\n");
    Env env{{{"TMPDIR", s.tmp().string()}, {"VELL_BINARY", tool.string()}}, {}};
    Started run = start({"--test-threads", std::to_string(harness::golden_tests().size())}, env,
                        {}, s.base / "err", {.stdout_to_pipe = true});
    // The first report line, then the reader goes away: the next line (the
    // first result) cannot be written while the other tools still run.
    const std::string running = harness::running_line(harness::golden_tests().size());
    std::string first;
    char c;
    while (first.size() < running.size() && ::read(run.stdout_pipe, &c, 1) == 1) first += c;
    EXPECT_EQ(first, running);
    ::close(run.stdout_pipe);
    EXPECT_EQ(run.wait(), 101);
    EXPECT_EQ(harness::slurp((s.base / "err").string()),
              "error: io error when listing tests: os error 32 [broken pipe]: Broken pipe\n");
    EXPECT_EQ(s.left_running(), std::vector<std::string>{});
    EXPECT_EQ(s.count(s.tmp()), 0u);
}

TEST(Leak, AToolThatLeavesAProcessHoldingItsOutputDoesNotHangTheRun) {
    Scratch s("leak");
    fs::path tool = s.script("tool", "\"" + std::string(GV_REFERENCE_VELL) +
                                         "\" \"$@\"; rc=$?\n"
                                         "(exec sleep 60) & echo $! > \"" +
                                         s.pids().string() +
                                         "/$!\"\n"
                                         "exit $rc\n");
    Env env{{{"TMPDIR", s.tmp().string()},
             {"VELL_BINARY", tool.string()},
             {"GOLDEN_LEAK_TIMEOUT_MS", "200"}},
            {}};
    harness::Transcript t = harness::run(kGolden, {"--test-threads", "1"}, env);
    std::string out =
        harness::mask(t.out, harness::finish_times);
    EXPECT_EQ(out, harness::all_passed(harness::golden_tests()));
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
    // One per run of the tool: as many as the suite starts it.
    EXPECT_GE(harness::tool_runs(), harness::golden_tests().size());
    EXPECT_EQ(s.count(s.pids()), harness::tool_runs());
    EXPECT_EQ(s.left_running(), std::vector<std::string>{});
    EXPECT_EQ(s.count(s.tmp()), 0u);
}

// golden_vell ignores SIGPIPE and blocks the signals it waits for; its
// tools start as from a shell: SIGPIPE at its default (`yes | head -1`
// ends yes by the signal, 141) and no signal blocked. Each run of the tool,
// direct or inside a pipeline, checks itself, then is the reference tool.
TEST(Tools, StartWithTheDefaultSignalDispositionsAndNoSignalBlocked) {
    Scratch s("dispositions");
    const fs::path tool = s.base / "checking";
    std::ofstream(tool) << "#!/bin/bash\n"
                           "yes | head -1 >/dev/null\n"
                           "ended=${PIPESTATUS[0]}\n"
                           "[ \"$ended\" = 141 ] || { echo \"yes ended with $ended\" >&2; exit 90; }\n"
                           // Read by bash itself: a command it starts sees
                           // SIGCHLD blocked in bash for that moment.
                           "while read -r name mask; do\n"
                           "  [ \"$name\" = SigBlk: ] && [ \"$mask\" != 0000000000000000 ] &&\n"
                           "    { echo \"blocked $mask\" >&2; exit 91; }\n"
                           "done </proc/$$/status\n"
                           "exec \"" GV_REFERENCE_VELL "\" \"$@\"\n";
    fs::permissions(tool, fs::perms::owner_all);
    Env env{{{"TMPDIR", s.tmp().string()}, {"VELL_BINARY", tool.string()}}, {}};
    harness::Transcript t = harness::run(kGolden, {"--test-threads", "1"}, env);
    EXPECT_EQ(harness::mask(t.out, harness::finish_times),
              harness::all_passed(harness::golden_tests()));
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(s.count(s.tmp()), 0u);
}

TEST(OneTool, VellBinaryIsTheToolOfEveryRunWhateverItsBytes) {
    // Pipelines and the settings file included: a tool that exits 7 fails
    // every test, also when its path is not UTF-8.
    Scratch s("one-tool");
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, `\xff7` would be a single escape that is too large for a char.
    for (std::string name : {"exit7",
                             "exit\xff"
                             "7"}) {
        fs::path tool = s.script(name, "exit 7\n");
        Env env{{{"TMPDIR", s.tmp().string()}, {"VELL_BINARY", tool.string()}}, {}};
        harness::Transcript t = harness::run(kGolden, {"--test-threads", "1", "-q"}, env);
        // Takes the last occurrence, the summary. If there is none, substr throws and the test
        // fails.
        std::string last = t.out.substr(t.out.rfind("test result:"));
        // Cut before `; finished` so that the time, which differs between runs, takes no part.
        EXPECT_EQ(last.substr(0, last.find("; finished")),
                  "test result: FAILED. 0 passed; " +
                      std::to_string(harness::golden_tests().size()) +
                      " failed; 0 ignored; 0 measured; 0 filtered out");
        // The 7 on the left can only come from the script, which shows that these two tests ran it
        // as well and not some other tool.
        for (const char* c : {"deliver", "deliver_no_target"}) {
            EXPECT_NE(t.out.find(std::string("exit code mismatch for ") + c + "\n  left: 7\n"),
                      std::string::npos)
                << name;
        }
        EXPECT_EQ(t.status, 101);
    }
}

TEST(Crash, AToolEndedByASignalNeverMatchesAGoldenExitCode) {
    // Even a golden -1, the code a run without exit value reads as.
    fs::path golden = fs::path(GV_SCRATCH_ROOT) / "tests/golden/vell";
    fs::remove_all(GV_SCRATCH_ROOT);
    fs::create_directories(golden);
    for (const auto& e : fs::directory_iterator(fs::path(GV_SOURCE_DIR) / "tests/golden/vell")) {
        fs::copy_file(e.path(), golden / e.path().filename());
    }
    std::ofstream(golden / "setup.exitcode", std::ios::trunc) << "-1\n";
    Env env{{{"VELL_BINARY", kStandin},
             {"STANDIN_STDERR", "READY:testid"},
             {"STANDIN_READY", "1"},
             {"STANDIN_KILL", "1"}},
            {}};
    harness::Transcript t =
        harness::run(GV_GOLDEN_VELL_SCRATCH, {"--test-threads", "1", "golden_setup"}, env);
    std::string out =
        harness::mask(t.out, harness::finish_times);
    out = harness::mask(out, harness::thread_ids | harness::suite_positions);
    EXPECT_EQ(out, R"(
running 1 test
test golden_setup ... FAILED

failures:

---- golden_setup stdout ----

thread 'golden_setup' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed: exit code mismatch for setup
  left: -1
 right: -1
the tool was ended by signal 9 (SIGKILL)
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_setup

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" +
                       harness::filtered_out(1) + R"( filtered out; finished in T

)");
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 101);
}

TEST(FailFast, JunitCountsTheTestsThatNeverRanAsSkipped) {
    Scratch s("junit-fail-fast");
    fs::path tool = s.script("exit7", "exit 7\n");
    Env env{{{"VELL_BINARY", tool.string()}, {"TEST_UNSTABLE_OVERRIDE", "1"}}, {}};
    std::vector<std::string> args = {"-Z", "unstable-options", "--test-threads",
                                     "1",  "--format",         "junit"};
    auto opening_tag = [](const std::string& doc) {
        size_t at = doc.find("<testsuite ");
        return doc.substr(at, doc.find('>', at) - at + 1);
    };
    auto count = [](const std::string& doc) {
        size_t n = 0;
        for (size_t at = doc.find("<testcase "); at != std::string::npos;
             at = doc.find("<testcase ", at + 1))
            ++n;
        return n;
    };
    const std::size_t tests = harness::golden_tests().size();
    // Stopped after the first: tests - failures - skipped = 0 passed.
    std::vector<std::string> fast = args;
    fast.push_back("--fail-fast");
    harness::Transcript stopped = harness::run(kGolden, fast, env);
    EXPECT_EQ(opening_tag(stopped.out), harness::suite_tag(1, tests, tests - 1));
    EXPECT_EQ(count(stopped.out), 1u);
    EXPECT_EQ(stopped.status, 101);
    // Without a stop, nothing changes.
    harness::Transcript full = harness::run(kGolden, args, env);
    EXPECT_EQ(opening_tag(full.out), harness::suite_tag(tests, tests, 0));
    EXPECT_EQ(count(full.out), tests);
}

TEST(Settings, ATemporaryFolderThatCannotTakeAHomeIsNamedWithTheReason) {
    Scratch s("tmpdir");
    fs::path file = s.base / "a-file";
    std::ofstream(file) << "x";
    struct Row {
        fs::path tmpdir;
        std::string code;
        std::string reason;
    };
    for (const Row& row :
         {Row{s.base / "missing", "os error 2 [not found]", "No such file or directory"},
          Row{file, "os error 20 [other error]", "Not a directory"}}) {
        SCOPED_TRACE(row.tmpdir);
        Env env{{{"TMPDIR", row.tmpdir.string()}}, {}};
        harness::Transcript t = harness::run(kGolden, {"golden_stop_all"}, env);
        std::string out =
            harness::mask(t.out, harness::finish_times);
        out = harness::mask(out, harness::thread_ids | harness::suite_positions);
        EXPECT_EQ(out,
                  "\nrunning 1 test\ntest golden_stop_all ... FAILED\n\nfailures:\n\n"
                  "---- golden_stop_all stdout ----\n\n"
                  "thread 'golden_stop_all' (TID) panicked at tests/golden_vell.cpp:<pos>:\n"
                  "expected a success value, found an error: " +
                      row.code + ": cannot make a directory in " + row.tmpdir.string() +
                      " (TMPDIR): " + row.reason +
                      "\nnote: run with `TEST_BACKTRACE=1` environment variable to display a "
                      "backtrace\n\n\nfailures:\n    golden_stop_all\n\n"
                      "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; " +
                      harness::filtered_out(1) +
                      " filtered out; finished in T\n\n");
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.status, 101);
    }
}

TEST(Settings, NoMinimumStackCrashesTheRun) {
    Scratch s("stack");
    Env base{{{"TMPDIR", s.tmp().string()}}, {}};
    harness::Transcript reference = harness::run(kGolden, {"--test-threads", "1"}, base);
    auto masked = [](const std::string& text) { return harness::mask(text, harness::finish_times); };
    for (const char* value : {"0", "1", "4096", "16384", "65536", "+262144"}) {
        SCOPED_TRACE(value);
        Env env = base;
        env.set["TEST_MIN_STACK"] = value;
        harness::Transcript t = harness::run(kGolden, {"--test-threads", "1"}, env);
        EXPECT_EQ(masked(t.out), masked(reference.out));
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.status, 0);
    }
    // A size no system gives is refused as a thread the runner cannot start.
    Env env = base;
    env.set["TEST_MIN_STACK"] = "18446744073709551615";
    harness::Transcript t =
        harness::run(kGolden, {"--test-threads", "1", "--exact", "golden_setup"}, env);
    EXPECT_EQ(t.status, 101);
    EXPECT_NE(t.err.find("failed to spawn thread to run test: os error 22"), std::string::npos)
        << t.err;
    EXPECT_EQ(s.count(s.tmp()), 0u);
}

}  // namespace
