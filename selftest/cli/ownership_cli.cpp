// The processes golden_vell owns, and only those: a child it inherited
// from the shell that exec'd it lives on; a SIGKILL of golden_vell itself,
// at any moment, leaves no tool, no home and no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "harness.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using harness::Env;
using Clock = std::chrono::steady_clock;

// GV_GOLDEN_VELL_UNDER_TEST puts another build of the suite on trial
// (an older one, to see these tests catch what it did).
const std::string kGolden =
    std::getenv("GV_GOLDEN_VELL_UNDER_TEST") ? std::getenv("GV_GOLDEN_VELL_UNDER_TEST") : GV_GOLDEN_VELL;
const std::string kStandin = GV_STANDIN;

fs::path scratch(const std::string& name) {
    fs::path base = fs::path(GV_BUILD_DIR) / "ownership" / name;
    fs::remove_all(base);
    fs::create_directories(base / "tmp");
    fs::create_directories(base / "pids");
    fs::create_directories(base / "report");
    return base;
}

std::size_t count(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

using harness::eventually;

// The recorded processes that still exist.
std::size_t alive(const fs::path& pids) {
    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(pids)) {
        pid_t pid = static_cast<pid_t>(std::stol(e.path().filename().string()));
        if (::kill(pid, 0) == 0 || errno != ESRCH) ++left;
    }
    return left;
}

// Runs argv with fd 3 the given descriptor (and nothing else beyond the
// three streams, which go to files); the exit status.
pid_t start(const std::vector<std::string>& args, const Env& env, const fs::path& out,
            const fs::path& err, int fd3 = -1) {
    std::vector<std::string> vars = harness::environment(env);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (fd3 == 3) ::fcntl(3, F_SETFD, 0);
        else if (fd3 >= 0) ::dup2(fd3, 3);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// The report's lines in order of bytes, its time masked: tests on several
// threads finish in any order.
std::vector<std::string> sorted_lines(const std::string& out) {
    std::string text =
        std::regex_replace(out, std::regex(R"(finished in \d+\.\d\ds)"), "finished in T");
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    lines.push_back(text.substr(at));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A shell starts a process, then becomes golden_vell: that process is
// golden_vell's child, not one of its tests' tools, and is never signalled.
// It reads a pipe whose write end only this test holds, so it is alive as
// long as writing to that pipe works.
TEST(Ownership, AChildInheritedFromTheShellThatExecdGoldenVellLivesOn) {
    std::signal(SIGPIPE, SIG_IGN);
    fs::path base = scratch("inherited");
    for (const char* threads : {"1", "4", "15"}) {
        SCOPED_TRACE(threads);
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        Env env{{{"TMPDIR", (base / "tmp").string()}}, {}};
        pid_t shell = start({"/bin/bash", "-c",
                             "cat >/dev/null <&3 & exec 3<&-; exec \"$0\" --test-threads \"$1\"",
                             kGolden, threads},
                            env, base / "out", base / "err", pipe[0]);
        ::close(pipe[0]);
        EXPECT_EQ(wait_for(shell), 0);
        EXPECT_EQ(sorted_lines(harness::slurp((base / "out").string())),
                  sorted_lines(harness::all_passed(harness::golden_tests())));
        EXPECT_EQ(harness::slurp((base / "err").string()), "");
        // Still read: the inherited child was left alone.
        EXPECT_EQ(::write(pipe[1], "x", 1), 1) << std::strerror(errno);
        ::close(pipe[1]);  // and now it ends by itself
        EXPECT_EQ(count(base / "tmp"), 0u);
    }
}

// A number golden_vell once knew, taken by a stranger before the run ends
// (selftest/ownership/reused_number.sh, in a private pid namespace): the
// stranger lives on. Skipped, with the reason, where the namespace or the
// number cannot be had.
TEST(Ownership, AStrangerThatTookANumberOnceKnownIsLeftAlone) {
    fs::path base = scratch("reused");
    const std::string script =
        std::string(GV_SOURCE_DIR) + "/selftest/ownership/reused_number.sh";
    pid_t run = start({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/bash", script,
                       kGolden, GV_REFERENCE_VELL, (base / "scratch").string()},
                      Env{{}, {}}, base / "out", base / "err");
    int status = wait_for(run);
    const std::string out = harness::slurp((base / "out").string());
    if (status != 0 || out.starts_with("skipped: ")) {
        GTEST_SKIP() << "no private pid namespace with a chosen number here: " << out
                     << harness::slurp((base / "err").string());
    }
    EXPECT_EQ(out, "stranger alive\n");
}

// SIGKILL leaves golden_vell no say: its keepers see it gone and end every
// tool (a detached daemon among them), remove every home and the JUnit
// file's temporary. Moments are random, the seed is printed.
TEST(Ownership, ASigkillAtAnyMomentLeavesNoToolHomeOrTemporary) {
    const unsigned seed = static_cast<unsigned>(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int rounds = std::getenv("GV_SIGKILL_ROUNDS") ? std::atoi(std::getenv("GV_SIGKILL_ROUNDS"))
                                                         : 20;
    fs::path base = scratch("sigkill");
    int left_homes = 0, left_tools = 0, left_temporaries = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string threads = std::to_string(1 + random() % 15);
        fs::remove_all(base / "pids");
        fs::create_directories(base / "pids");
        const fs::path beat = base / ("beat" + std::to_string(round));
        Env env{{{"TMPDIR", (base / "tmp").string()},
                 {"VELL_BINARY", kStandin},
                 {"STANDIN_SLEEP_MS", "50"},
                 {"STANDIN_DETACH_BEAT", beat.string()},
                 {"STANDIN_PID_DIR", (base / "pids").string()},
                 {"XML_OUTPUT_FILE", (base / "report" / "junit.xml").string()}},
                {}};
        pid_t run = start({kGolden, "--test-threads", threads}, env, base / "out", base / "err");
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
        ::kill(run, SIGKILL);
        wait_for(run);
        bool homes_gone = eventually([&] { return count(base / "tmp") == 0; });
        bool temporaries_gone = eventually([&] {
            // The finished report may be there; nothing else, not even the
            // empty file the first open of the report made.
            for (const auto& e : fs::directory_iterator(base / "report")) {
                std::error_code gone;  // the keeper may be removing it this moment
                if (e.path().filename() != "junit.xml" || fs::file_size(e.path(), gone) == 0 ||
                    gone) {
                    return false;
                }
            }
            return true;
        });
        bool tools_gone = eventually([&] { return alive(base / "pids") == 0; });
        // A beat still growing is a daemon still running.
        auto size = [&] { return fs::exists(beat) ? fs::file_size(beat) : 0; };
        auto before = size();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        tools_gone = tools_gone && size() == before;
        left_homes += !homes_gone;
        left_temporaries += !temporaries_gone;
        left_tools += !tools_gone;
        // Each round on its own: what one left is counted once.
        for (const char* dir : {"tmp", "report"}) {
            fs::remove_all(base / dir);
            fs::create_directories(base / dir);
        }
    }
    std::printf("%d SIGKILLs: %d left homes, %d left processes, %d left the JUnit temporary or an empty report\n",
                rounds, left_homes, left_tools, left_temporaries);
    EXPECT_EQ(left_homes, 0);
    EXPECT_EQ(left_tools, 0);
    EXPECT_EQ(left_temporaries, 0);
}

}  // namespace
