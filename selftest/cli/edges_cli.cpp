// The promises at the edges: files the program writes, whatever their path
// names; processes that detach from their tool; a process out of
// descriptors. After each: no home, no temporary file and no tool process
// left. Signals at any moment are in faults_cli.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "background.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using harness::Env;
using harness::Scratch;
using harness::Transcript;
using Clock = std::chrono::steady_clock;

const std::string kGolden = GV_GOLDEN_VELL;
const std::string kScratchSuite = GV_GOLDEN_VELL_SCRATCH;
const std::string kVell = GV_REFERENCE_VELL;
const fs::path kRoot = GV_SCRATCH_ROOT;

std::string masked(const std::string& text) { return harness::mask(text, harness::finish_times); }

// ------------------------------------------------------------- recording

// A scratch root holding the real golden files; the scratch suite judges it.
void fresh_root() {
    fs::remove_all(kRoot);
    fs::create_directories(kRoot / "tests/golden/vell");
    for (const auto& e : fs::directory_iterator(fs::path(GV_SOURCE_DIR) / "tests/golden/vell")) {
        fs::copy_file(e.path(), kRoot / "tests/golden/vell" / e.path().filename());
    }
}

TEST(Recording, WritesThroughLinksAndLeavesThemLinks) {
    Scratch s("record-links");
    fresh_root();
    const fs::path golden = kRoot / "tests/golden/vell";
    // One golden file is a link to a shared file, another a dangling link.
    fs::rename(golden / "setup.exitcode", s.base / "shared.exitcode");
    fs::create_symlink(s.base / "shared.exitcode", golden / "setup.exitcode");
    fs::remove(golden / "stop_all.exitcode");
    fs::create_symlink("../../../stop_all.target", golden / "stop_all.exitcode");
    fs::path tool = s.script("exit3", "exit 3\n");
    Env env{{{"TMPDIR", s.tmp()}, {"VELL_BINARY", tool}, {"GOLDEN_UPDATE", "1"}}, {}};
    Transcript t = harness::run(kScratchSuite, {"--exact", "golden_setup", "golden_stop_all"}, env);
    EXPECT_NE(t.out.find("test golden_stop_all ... ok"), std::string::npos) << t.out;
    EXPECT_TRUE(fs::is_symlink(golden / "setup.exitcode"));
    EXPECT_TRUE(fs::is_symlink(golden / "stop_all.exitcode"));
    EXPECT_EQ(harness::slurp((s.base / "shared.exitcode").string()), "3\n");
    EXPECT_EQ(harness::slurp((kRoot / "stop_all.target").string()), "3\n");
    // Only the files that were there, and the one the dangling link names.
    EXPECT_EQ(s.names(golden), s.names(fs::path(GV_SOURCE_DIR) / "tests/golden/vell"));
    EXPECT_EQ(s.names(s.base), (std::vector<std::string>{"exit3", "pids", "shared.exitcode", "tmp"}));
    EXPECT_TRUE(s.names(s.tmp()).empty());
}

TEST(Recording, AToolThatCrashesInsideThePipelineIsNeverRecorded) {
    Scratch s("record-crash");
    fresh_root();
    // It does its work, then dies by SIGSEGV: bash would report 139.
    fs::path tool = s.script("crashafter", "\"" + kVell + "\" \"$@\"\nkill -SEGV $$\n");
    Env env{{{"TMPDIR", s.tmp()}, {"VELL_BINARY", tool}, {"GOLDEN_UPDATE", "1"}}, {}};
    Transcript t = harness::run(kScratchSuite, {"--test-threads", "1", "deliver"}, env);
    std::string out = harness::mask(t.out, harness::thread_ids | harness::suite_positions);
    for (const char* name : {"deliver", "deliver_no_target"}) {
        EXPECT_NE(out.find(std::string(name) +
                           ".exitcode not recorded: the tool has no exit status (ended by signal "
                           "11 (SIGSEGV))"),
                  std::string::npos)
            << out;
        EXPECT_EQ(harness::slurp((kRoot / "tests/golden/vell" / (std::string(name) + ".exitcode"))
                                     .string()),
                  harness::slurp((fs::path(GV_SOURCE_DIR) / "tests/golden/vell" /
                                  (std::string(name) + ".exitcode"))
                                     .string()));
    }
    EXPECT_EQ(t.status, 101);
    // Judged, the crash matches no golden code either, and says so.
    env.set.erase("GOLDEN_UPDATE");
    t = harness::run(kScratchSuite, {"--test-threads", "1", "--exact", "golden_deliver_no_target"},
                     env);
    EXPECT_NE(t.out.find("the tool was ended by signal 11 (SIGSEGV)"), std::string::npos) << t.out;
    EXPECT_EQ(t.status, 101);
}

// ------------------------------------------------------------- processes

// Every command starts a daemon that leaves the tool's group and session
// (setsid, then a second fork), noting its id in the home and in pids/.
// `deliver` requires the listener its test's `setup` left to be running
// still; `stop` requires every daemon of earlier tests to be gone.
fs::path daemon_tool(const Scratch& s) {
    return s.script("daemonizing",
                    "pids=\"" + s.pids().string() + "\"\n"
                    "if [ \"$1\" = deliver ] && [ -f \"$HOME/listener\" ]; then\n"
                    "  kill -0 \"$(cat \"$HOME/listener\")\" || { echo no listener >&2; exit 98; }\n"
                    "fi\n"
                    "if [ \"$1\" = stop ]; then\n"
                    "  for p in \"$pids\"/*; do\n"
                    "    [ \"$(cat \"$p\")\" = \"$HOME\" ] && continue\n"
                    "    s=$(cut -d' ' -f3 /proc/${p##*/}/stat 2>/dev/null)\n"
                    "    [ -n \"$s\" ] && [ \"$s\" != Z ] && { echo daemon ${p##*/} alive >&2; exit 99; }\n"
                    "  done\n"
                    "fi\n"
                    "setsid bash -c 'sleep 60 & echo $! > \"$HOME/listener\"; echo \"$HOME\" > \"" +
                        s.pids().string() + "/$!\"' </dev/null >/dev/null 2>&1\n"
                    "exec \"" + kVell + "\" \"$@\"\n");
}

TEST(Detached, ADaemonOutsideTheToolsGroupEndsWithItsTest) {
    Scratch s("detached");
    Env env{{{"TMPDIR", s.tmp()}, {"VELL_BINARY", daemon_tool(s)}}, {}};
    Transcript t = harness::run(kGolden, {"--test-threads", "1"}, env);
    EXPECT_EQ(masked(t.out), harness::all_passed(harness::golden_tests()));
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
    // One per run of the tool: as many as the suite starts it.
    EXPECT_GE(harness::tool_runs(), harness::golden_tests().size());
    EXPECT_EQ(s.names(s.pids()).size(), harness::tool_runs());
    EXPECT_EQ(s.left_running(), std::vector<std::string>{});
    EXPECT_TRUE(s.names(s.tmp()).empty());
}

// The first command of a pipeline ends before the last, which never waits
// for it: once that tool is gone, it is an ended orphan of this process.
// Each test's end reaps those, so they do not pile up over a run.
TEST(Detached, OrphansThatEndedByThemselvesAreReapedTestByTest) {
    Scratch s("ended-orphans");
    const fs::path log = s.base / "zombies";
    fs::path tool = s.script(
        "orphaning", "n=0\n"
                     "for t in /proc/$PPID/task/*/children; do\n"
                     "  for c in $(cat \"$t\"); do\n"
                     "    [ \"$(cut -d' ' -f3 /proc/$c/stat 2>/dev/null)\" = Z ] && n=$((n + 1))\n"
                     "  done\n"
                     "done\n"
                     "echo \"$HOME $n\" >> \"" + log.string() + "\"\n"
                     "(exit 0) &\n"
                     "exec \"" + kVell + "\" \"$@\"\n");
    Env env{{{"TMPDIR", s.tmp()}, {"VELL_BINARY", tool}}, {}};
    Transcript t = harness::run(kGolden, {"--test-threads", "1"}, env);
    EXPECT_EQ(masked(t.out), harness::all_passed(harness::golden_tests()));
    EXPECT_EQ(t.status, 0);
    // The first start of the tool in each test found none left by the
    // tests before it.
    std::istringstream lines(harness::slurp(log.string()));
    std::string home, last_home, count, firsts, expected;
    std::size_t runs = 0;
    while (lines >> home >> count) {
        ++runs;
        if (home != last_home) firsts += count + " ", expected += "0 ";
        last_home = home;
    }
    EXPECT_EQ(runs, harness::tool_runs());
    EXPECT_EQ(firsts, expected);
}

TEST(Detached, TheTimeLimitEndsWhatTheToolDetachedBeforeItSaysSo) {
    Scratch s("detached-timeout");
    fs::path tool = s.script("hang", "setsid bash -c 'sleep 60 & echo x > \"" + s.pids().string() +
                                         "/$!\"' </dev/null >/dev/null 2>&1\nexec sleep 60\n");
    Env env{{{"TMPDIR", s.tmp()}, {"VELL_BINARY", tool}, {"GOLDEN_TOOL_TIMEOUT", "0.5"}}, {}};
    Transcript t = harness::run(kGolden, {"--exact", "golden_setup"}, env);
    EXPECT_NE(t.out.find("ran out; it was ended with every process it started"), std::string::npos)
        << t.out;
    EXPECT_EQ(t.status, 101);
    EXPECT_EQ(s.names(s.pids()).size(), 1u);
    EXPECT_EQ(s.left_running(), std::vector<std::string>{});
}

// ---------------------------------------------------------- descriptors

TEST(Descriptors, ARunOutOfDescriptorsStillRemovesEveryHome) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The runtimes probe memory through a pipe of their own: with no
    // descriptor left, UBSan's vptr check takes a sound object for one with
    // an invalid vptr and stops the run.
    GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own beyond the 20 allowed";
#endif
    Scratch s("descriptors");
    Env env{{{"TMPDIR", s.tmp()}}, {}};
    for (int round = 0; round < 5; ++round) {
        Transcript t = harness::run(
            "/bin/bash", {"-c", "ulimit -n 20; exec \"$0\" --test-threads 9", kGolden}, env);
        EXPECT_EQ(s.names(s.tmp()), std::vector<std::string>{}) << t.out << t.err;
        // Whatever failed for want of a descriptor, nothing claims a pass it
        // did not have, and any home that stayed would be named.
        EXPECT_TRUE(t.status == 0 || t.status == 101) << t.status;
        EXPECT_EQ(t.err.find("cannot remove"), std::string::npos) << t.err;
    }
}

// The home is removed at the test's end while golden_vell has no
// descriptor to spare: the removal waits for one, which comes back a
// moment later (the limit is raised from outside, on the child we hold).
// The golden file read right after the tool finds none either: the test
// fails saying so, and its home still goes.
TEST(Descriptors, AHomeRemovedWhileNoDescriptorIsFreeWaitsForOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own";
#endif
    Scratch s("descriptors-wait");
    const fs::path started = s.base / "started", go = s.base / "go";
    fs::path tool = s.script("waiting", "touch \"" + started.string() + "\"\n"
                                        "while [ ! -e \"" + go.string() + "\" ]; do sleep 0.01; done\n"
                                        "exec \"" + kVell + "\" \"$@\"\n");
    Env env{{{"TMPDIR", s.tmp()}, {"VELL_BINARY", tool}}, {}};
    harness::Started run =
        harness::start({"--exact", "golden_stop_all"}, env, s.base / "out", s.base / "err");
    const pid_t pid = run.pid;
    const auto bound = Clock::now() + std::chrono::seconds(20);
    while (!fs::exists(started) && Clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(started));
    ASSERT_EQ(s.names(s.tmp()).size(), 1u);
    // No descriptor can be opened from here on, until the limit is back.
    rlimit normal{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &normal), 0);
    rlimit none{0, normal.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &none, nullptr), 0);
    std::ofstream(go.string()) << "";
    // The limit comes back once a thread of golden_vell has been seen
    // waiting (asleep in two looks 20 ms apart), or once it has ended.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    auto asleep = [&] {
        std::error_code error;
        for (const auto& task : fs::directory_iterator(tasks, error)) {
            if (harness::slurp((task.path() / "wchan").string()).find("nanosleep") !=
                std::string::npos) {
                return task.path().filename().string();
            }
        }
        return std::string();
    };
    auto ended = [&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid != 0;
    };
    for (std::string seen; !ended() && Clock::now() < bound;) {
        const std::string now = asleep();
        if (!now.empty() && now == seen) break;
        seen = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::prlimit(pid, RLIMIT_NOFILE, &normal, nullptr);
    EXPECT_EQ(run.wait(), 101);
    EXPECT_EQ(harness::mask(harness::slurp((s.base / "out").string()),
                            harness::finish_times | harness::thread_ids | harness::suite_positions),
              "\nrunning 1 test\ntest golden_stop_all ... FAILED\n\nfailures:\n\n"
              "---- golden_stop_all stdout ----\n\n"
              "thread 'golden_stop_all' (TID) panicked at tests/golden_vell.cpp:<pos>:\n"
              "Failed to read " + (fs::path(GV_SOURCE_DIR) / "tests/golden/vell/stop_all.exitcode").string() +
              ": Too many open files (os error 24)\n"
              "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n\n\n"
              "failures:\n    golden_stop_all\n\n"
              "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; " +
                  harness::filtered_out(1) + " filtered out; finished in T\n\n");
    EXPECT_EQ(harness::slurp((s.base / "err").string()), "");
    EXPECT_EQ(s.names(s.tmp()), std::vector<std::string>{});
}

}  // namespace
