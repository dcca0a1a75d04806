// Every process a test's tools start is gone by that test's end, however it
// hides: the runner's execution ends them, whatever the test table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "runner/execution/execute.h"
#include "runner/failure/capture.h"
#include "runner/platform/process.h"
#include "runner/platform/test_processes.h"

namespace {

using namespace runner;

const char* const kModes[] = {"perl",         "setproctitle", "thread",
                              "clone_parent", "unset_home",   "elsewhere"};

// What each test of a table does: the daemon it leaves, and its lock.
struct Job {
    std::string mode;
    std::string lock;
    bool from_thread;  // run from a thread the test started (runner::spawn)
};
std::vector<Job> g_jobs;
std::atomic<std::size_t> g_next{0};
std::mutex g_mutex;
std::vector<std::string> g_faults;
thread_local std::string t_lock;

void fault(std::string text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults.push_back(std::move(text));
}

// Whether some process holds the lock on path.
bool held(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return taken;
}

int leaves_a_hiding_daemon() {
    const Job& job = g_jobs[g_next++];
    t_lock = job.lock;
    platform::Command command;
    command.program = GV_HIDING_DAEMON;
    command.args = {job.mode, job.lock};
    command.env = {{"HOME", "/tmp/where-the-test-put-it"}};
    Result<platform::ProcessOutput> out = custom_error(ErrorKind::Other, "not run");
    if (job.from_thread) {
        spawn([&] { out = platform::run_process(command); }).join();
    } else {
        out = platform::run_process(command);
    }
    if (!out || out->exit_value != 0u) {
        fault(job.mode + ": the tool did not leave its daemon");
    } else if (!held(job.lock)) {
        // A listener lives on within its test.
        fault(job.mode + ": the daemon was gone before its test's end");
    }
    return 0;
}

// After the test's result is out: its processes must be gone by now.
void check_gone() {
    if (held(t_lock)) fault(t_lock + ": the daemon outlived its test");
}

struct NoWriter : ReportWriter {
    Result<void> listing_started() override { return {}; }
    Result<void> test_listed(const TestDescriptor&, std::string_view) override { return {}; }
    Result<void> listing_finished(const ListingState&) override { return {}; }
    Result<void> run_started(uint64_t, std::optional<uint64_t>) override { return {}; }
    Result<void> test_started(const TestDescriptor&) override { return {}; }
    Result<void> test_running_long(const TestDescriptor&) override { return {}; }
    Result<void> test_finished(const FinishedTest&, const RunState&) override { return {}; }
    Result<bool> run_finished(const RunState&) override { return true; }
};

TEST(Ownership, EveryKindOfHidingDaemonIsGoneByItsTestsEnd) {
    const std::string dir = std::filesystem::temp_directory_path() /
                            ("ownership_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    constexpr int kRounds = 3;
    for (uint64_t threads : {1, 2, 4, 9, 15}) {
        g_jobs.clear();
        g_next = 0;
        std::vector<TestDescriptor> tests;
        std::vector<std::string> names;
        for (int round = 0; round < kRounds; ++round) {
            for (const char* mode : kModes) {
                names.push_back(std::string(mode) + "_" + std::to_string(round));
                g_jobs.push_back({mode, dir + "/" + names.back() + "." + std::to_string(threads),
                                  round == 1});
            }
        }
        for (const std::string& name : names) {
            TestDescriptor d;
            d.name = name;
            d.test_fn = leaves_a_hiding_daemon;
            tests.push_back(d);
        }
        RunOptions options;
        NoWriter writer;
        RunState state;
        ASSERT_TRUE(execute_tests(tests, options, threads, writer, state, kLongRunning, check_gone)
                        .ok());
        EXPECT_EQ(state.passed, tests.size()) << threads << " threads";
    }
    EXPECT_EQ(g_faults, std::vector<std::string>{});
    std::filesystem::remove_all(dir);
}

// A tool that runs out of time is ended with every process it started,
// before run_process returns, so a message saying so is true.
TEST(Ownership, ATimeoutEndsEveryProcessTheToolStartedBeforeItSaysSo) {
    const std::string dir = std::filesystem::temp_directory_path() /
                            ("ownership_timeout." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char* mode : kModes) {
        SCOPED_TRACE(mode);
        platform::TestProcesses hold;
        const std::string lock = dir + "/" + mode;
        platform::Command command;
        command.program = GV_HIDING_DAEMON;
        command.args = {mode, lock};
        command.env = {{"HIDING_DAEMON_HANG", "1"}};
        command.timeout = std::chrono::milliseconds(300);
        Result<platform::ProcessOutput> out = platform::run_process(command);
        ASSERT_TRUE(out.ok());
        EXPECT_TRUE(out->timed_out);
        EXPECT_TRUE(out->descendants_ended);
        EXPECT_EQ(out->signal, SIGKILL);
        EXPECT_FALSE(held(lock));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
