// Where the program writes its files: only where a plain open(O_WRONLY|O_CREAT)
// by the same user may write. Played for real against another user in a
// sticky world-writable folder with the kernel's link and FIFO protections
// on, against FIFOs nothing reads, read-only files and a running program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using harness::Env;
using harness::Transcript;

const std::string kGolden = GV_GOLDEN_VELL;
const std::string kScratchSuite = GV_GOLDEN_VELL_SCRATCH;
const std::string kStandin = GV_STANDIN;
const fs::path kRoot = GV_SCRATCH_ROOT;
constexpr uid_t kOther = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

std::string masked(const std::string& text) {
    return harness::mask(text, harness::thread_ids | harness::suite_positions |
                                   harness::finish_times | harness::junit_times);
}

// What a run of no test writes on the console; its JUnit file goes where asked.
const std::vector<std::string> kNoTest = {"--exact", "no-such-test"};
std::string no_test_report() {
    return harness::running_line(0) + "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 "
                                      "measured; " +
           harness::filtered_out(0) + " filtered out; finished in T\n\n";
}
std::string refusal(const std::string& kind, const std::string& path, const std::string& why) {
    return "error: io error when listing tests: [" + kind + "]: cannot write the JUnit file " +
           path + ": " + why + "\n";
}

// Why this process cannot play another user, or nullopt.
std::optional<std::string> cannot_act_as_other() {
    if (::geteuid() != 0) return "acting as another user needs root";
    return std::nullopt;
}

// A kernel protection switched on for the test's length, then put back.
struct Protection {
    std::string file;
    std::string old;
    std::optional<std::string> skip;  // why it cannot be switched on
    explicit Protection(const std::string& name) : file("/proc/sys/fs/" + name) {
        std::ifstream in(file);
        if (!std::getline(in, old)) {
            skip = file + " cannot be read";
            return;
        }
        std::ofstream out(file);
        if (!(out << "1\n" << std::flush)) skip = file + " cannot be written";
    }
    ~Protection() {
        if (!skip) std::ofstream(file) << old << "\n";
    }
};

// A sticky folder anyone may write into, as /tmp is, owned by root; removed
// at the end.
struct StickyFolder {
    fs::path path;
    StickyFolder() {
        std::string templ = "/tmp/golden_vell-targets.XXXXXX";
        if (::mkdtemp(templ.data())) path = templ;
        ::chmod(path.c_str(), 01777);
    }
    ~StickyFolder() { fs::remove_all(path); }
};

// Runs body in a child process acting as the other user; its exit status
// is what body returns. Only system calls in the child.
pid_t start_as_other(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0 ||
            ::setresuid(kOther, kOther, kOther) != 0) {
            _exit(120);
        }
        _exit(body());
    }
    return pid;
}
int wait_for(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string contents(const fs::path& path) { return harness::slurp(path.string()); }

// Another user flips a link at the report's path to a file only root may
// write, as fast as it can, while root runs with XML_OUTPUT_FILE naming
// it. The kernel refuses to follow that link (protected_symlinks), and the
// program lets it decide: each run either writes its report there (no link
// at that moment) or is refused; the victim is never touched.
TEST(WriteTargets, ALinkFlippedByAnotherUserNeverRedirectsTheReport) {
    if (auto why = cannot_act_as_other()) GTEST_SKIP() << *why;
    Protection links("protected_symlinks");
    if (links.skip) GTEST_SKIP() << *links.skip;
    StickyFolder sticky;
    ASSERT_FALSE(sticky.path.empty());
    std::string secret_dir = "/tmp/golden_vell-secret.XXXXXX";
    ASSERT_NE(::mkdtemp(secret_dir.data()), nullptr);
    const fs::path victim = fs::path(secret_dir) / "victim";
    std::ofstream(victim) << "secret\n";
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path report = sticky.path / "r.xml";
    // Known by what the system says of it: replaced (another inode) or
    // written into (size, time), never by a read that may fail.
    struct stat original {};
    ASSERT_EQ(::stat(victim.c_str(), &original), 0);
    auto touched = [&] {
        struct stat now {};
        return ::stat(victim.c_str(), &now) != 0 || now.st_ino != original.st_ino ||
               now.st_size != original.st_size ||
               now.st_mtim.tv_sec != original.st_mtim.tv_sec ||
               now.st_mtim.tv_nsec != original.st_mtim.tv_nsec;
    };
    pid_t flipper = start_as_other([&] {
        for (;;) {
            ::symlink(victim.c_str(), report.c_str());
            ::unlink(report.c_str());
        }
        return 0;
    });
    ASSERT_GT(flipper, 0);
    const Env env{{{"XML_OUTPUT_FILE", report.string()}}, {}};
    const std::string refused = refusal("permission denied", report.string(),
                                        "Permission denied (os error 13)");
    constexpr int kRuns = harness::kInstrumented ? 300 : 2000;
    int replaced = 0, written = 0, refusals = 0, other = 0;
    for (int run = 0; run < kRuns; ++run) {
        Transcript t = harness::run(kGolden, kNoTest, env);
        if (touched()) {
            ++replaced;
            ADD_FAILURE() << "run " << run << " touched the victim: " << contents(victim);
            std::ofstream(victim) << "secret\n";
            ASSERT_EQ(::stat(victim.c_str(), &original), 0);
        }
        if (masked(t.out) == no_test_report() && t.err == "" && t.status == 0) {
            ++written;
        } else if (t.out == "" && t.err == refused && t.status == 101) {
            ++refusals;
        } else {
            ADD_FAILURE() << "run " << run << ": " << t.out << t.err << t.status;
            ++other;
        }
        // The report written (root's, which the flipper may not remove)
        // goes, so that the flipping goes on.
        if (!fs::is_symlink(report)) fs::remove(report);
    }
    ::kill(flipper, SIGKILL);
    wait_for(flipper);
    std::cout << kRuns << " runs: " << written << " wrote the report, " << refusals
              << " refused the link, " << replaced << " replaced the victim\n";
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(contents(victim), "secret\n");
    // Nothing but the flipper's link, if it is there: no temporary left.
    for (const auto& e : fs::directory_iterator(sticky.path)) {
        EXPECT_EQ(e.path(), report) << "left behind";
    }
    fs::remove_all(secret_dir);
}

// Another user's FIFO at the report's path, with that user reading it: the
// kernel refuses a writer that would create the file (protected_fifos), so
// the run is refused before any test and not one byte reaches the reader.
TEST(WriteTargets, AFifoPlantedByAnotherUserGetsNothing) {
    if (auto why = cannot_act_as_other()) GTEST_SKIP() << *why;
    Protection fifos("protected_fifos");
    if (fifos.skip) GTEST_SKIP() << *fifos.skip;
    StickyFolder sticky;
    ASSERT_FALSE(sticky.path.empty());
    const fs::path fifo = sticky.path / "report.xml";
    // The reader holds the FIFO open until told, then reports how many
    // bytes it got (0 to 100) as its exit status.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t reader = start_as_other([&] {
        ::close(ready[0]);
        ::close(go[1]);
        if (::mkfifo(fifo.c_str(), 0666) != 0) return 121;
        int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return 122;
        (void)!::write(ready[1], "r", 1);
        char c;
        (void)!::read(go[0], &c, 1);
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        return n < 0 ? 0 : static_cast<int>(std::min<ssize_t>(n, 100));
    });
    ASSERT_GT(reader, 0);
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    Transcript t = harness::run(kGolden, kNoTest, Env{{{"XML_OUTPUT_FILE", fifo.string()}}, {}});
    ::close(go[1]);
    EXPECT_EQ(wait_for(reader), 0) << "bytes that reached the planted FIFO";
    ::close(ready[0]);
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err,
              refusal("permission denied", fifo.string(), "Permission denied (os error 13)"));
    EXPECT_EQ(t.status, 101);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Opens a FIFO for reading and writing after a while: a run still waiting
// for a reader then gets one and ends (so a fault fails the test instead of
// hanging it); one refused at once has long ended.
struct LateReader {
    fs::path fifo;
    int fd = -1;
    std::thread thread;
    std::atomic<bool> stop{false};
    explicit LateReader(fs::path path) : fifo(std::move(path)) {
        thread = std::thread([this] {
            for (int waited = 0; waited < 100 && !stop; ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!stop) fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        });
    }
    ~LateReader() {
        stop = true;
        thread.join();
        if (fd >= 0) ::close(fd);
    }
};

// A FIFO nothing reads is answered at once, named with the reason, both as
// the JUnit file (before any test) and as a golden file being recorded.
TEST(WriteTargets, AFifoWithoutAReaderIsRefusedNotWaitedFor) {
    const fs::path dir = fs::path(GV_BUILD_DIR) / "write-targets-fifo";
    fs::remove_all(dir);
    fs::create_directories(dir / "homes");
    const fs::path fifo = dir / "report.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Transcript t;
    {
        LateReader late(fifo);
        t = harness::run(kGolden, kNoTest, Env{{{"XML_OUTPUT_FILE", fifo.string()}}, {}});
    }
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, refusal("other error", fifo.string(),
                             "nothing reads the FIFO (waited 1 s): No such device or address "
                             "(os error 6)"));
    EXPECT_EQ(t.status, 101);

    // A golden file that is a FIFO, recorded.
    fs::remove_all(kRoot);
    fs::create_directories(kRoot / "tests/golden/vell");
    for (const auto& e :
         fs::directory_iterator(fs::path(GV_SOURCE_DIR) / "tests/golden/vell")) {
        fs::copy_file(e.path(), kRoot / "tests/golden/vell" / e.path().filename());
    }
    const fs::path golden = kRoot / "tests/golden/vell/setup.exitcode";
    fs::remove(golden);
    ASSERT_EQ(::mkfifo(golden.c_str(), 0600), 0);
    const Env env{{{"GOLDEN_UPDATE", "1"},
                   {"VELL_BINARY", kStandin},
                   {"STANDIN_EXIT", "3"},
                   {"TMPDIR", (dir / "homes").string()}},
                  {}};
    {
        LateReader late(golden);
        t = harness::run(kScratchSuite, {"--exact", "golden_setup"}, env);
    }
    EXPECT_EQ(masked(t.out),
              harness::running_line(1) +
                  "test golden_setup ... FAILED\n\nfailures:\n\n---- golden_setup stdout ----\n\n"
                  "thread 'golden_setup' (TID) panicked at tests/golden_vell.cpp:<pos>:\n"
                  "Failed to write " + golden.string() +
                  ": nothing reads the FIFO (waited 1 s): No such device or address (os error "
                  "6)\nnote: run with `TEST_BACKTRACE=1` environment variable to display a "
                  "backtrace\n\n\nfailures:\n    golden_setup\n\ntest result: FAILED. 0 passed; 1 "
                  "failed; 0 ignored; 0 measured; " +
                  harness::filtered_out(1) +
                  " filtered out; finished in T\n\ngolden: no golden file changed\n");
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 101);
    EXPECT_TRUE(fs::is_fifo(golden));
    EXPECT_TRUE(fs::is_empty(dir / "homes"));
}

// What the user may not write is refused before any test with the system's
// reason, and stays as it was: a read-only report in the user's own folder
// (the other user runs it: root may write any file), and the running program
// itself (even for root).
TEST(WriteTargets, WhatThePlainWriterMayNotWriteIsRefused) {
    if (auto why = cannot_act_as_other()) GTEST_SKIP() << *why;
    const char* setpriv = "/usr/bin/setpriv";
    if (::access(setpriv, X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    StickyFolder base;
    ASSERT_FALSE(base.path.empty());
    const fs::path mine = base.path / "mine";
    fs::create_directory(mine);
    ASSERT_EQ(::chown(mine.c_str(), kOther, kOtherGroup), 0);
    const fs::path program = mine / "golden_vell";
    fs::copy_file(kGolden, program);
    ASSERT_EQ(::chown(program.c_str(), kOther, kOtherGroup), 0);
    const std::string program_bytes = contents(program);
    const fs::path read_only = mine / "report.xml";
    std::ofstream(read_only) << "old\n";
    ASSERT_EQ(::chown(read_only.c_str(), kOther, kOtherGroup), 0);
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read |
                                   fs::perms::others_read);
    struct Row {
        bool as_other;
        fs::path target;
        std::string kind;
        std::string why;
    };
    for (const Row& row : {
             Row{true, read_only, "permission denied", "Permission denied (os error 13)"},
             Row{true, program, "other error", "Text file busy (os error 26)"},
             Row{false, program, "other error", "Text file busy (os error 26)"},
         }) {
        std::vector<std::string> args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                         program.string()};
        args.insert(args.end(), kNoTest.begin(), kNoTest.end());
        const Env env{{{"XML_OUTPUT_FILE", row.target.string()}}, {}};
        Transcript t = row.as_other ? harness::run(setpriv, args, env)
                                    : harness::run(program.string(), kNoTest, env);
        EXPECT_EQ(t.out, "") << row.target;
        EXPECT_EQ(t.err, refusal(row.kind, row.target.string(), row.why));
        EXPECT_EQ(t.status, 101);
    }
    EXPECT_EQ(contents(read_only), "old\n");
    EXPECT_EQ(contents(program), program_bytes);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(mine)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"golden_vell", "report.xml"}));
}

// A report that was not there is made by the open, as a plain writer's
// open makes it; a run ended by a signal removes it with its temporary.
TEST(WriteTargets, AnInterruptedRunLeavesNoReportItMade) {
    const fs::path dir = fs::path(GV_BUILD_DIR) / "write-targets-interrupted";
    fs::remove_all(dir);
    fs::create_directories(dir / "homes");
    const fs::path tool = dir / "waiting-tool";
    std::ofstream(tool) << "#!/bin/bash\ntouch \"" << (dir / "started").string()
                        << "\"\nexec sleep 30\n";
    fs::permissions(tool, fs::perms::owner_all);
    // The run is ended once its first tool has started.
    Transcript t = harness::run(
        "/bin/bash",
        {"-c",
         "\"$0\" --exact golden_setup & while [ ! -e \"$1/started\" ]; do sleep 0.01; done; "
         "ls -A \"$1\" | tr '\\n' ' ' >&2; kill -TERM $!; wait $!",
         kGolden, dir.string()},
        Env{{{"XML_OUTPUT_FILE", (dir / "report.xml").string()},
             {"VELL_BINARY", tool.string()},
             {"TMPDIR", (dir / "homes").string()}},
            {}});
    std::string err = std::regex_replace(t.err, std::regex(R"(\.report\.xml\.[0-9a-f]{16}\.tmp)"),
                                         ".report.xml.R.tmp");
    EXPECT_EQ(masked(t.out), harness::running_line(1));
    EXPECT_EQ(err, ".report.xml.R.tmp homes report.xml started waiting-tool "
                   "error: interrupted by SIGTERM\n");
    EXPECT_EQ(t.status, 143);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"homes", "started", "waiting-tool"}));
    EXPECT_TRUE(fs::is_empty(dir / "homes"));
}

// The JUnit file named as the program's own standard output, redirected to a
// regular file: written into after the console report, never renamed over
// it (which would lose the console report and put a new file in its place).
TEST(WriteTargets, TheProgramsOwnRedirectedOutputIsWrittenInto) {
    const fs::path dir = fs::path(GV_BUILD_DIR) / "write-targets-stdout";
    fs::remove_all(dir);
    fs::create_directories(dir / "homes");
    const fs::path out = dir / "out.txt";
    std::ofstream(out) << "before\n";
    struct stat before {};
    ASSERT_EQ(::stat(out.c_str(), &before), 0);
    Transcript t = harness::run(
        "/bin/bash",
        {"-c", "exec \"$0\" --test-threads 1 --exact golden_setup >>\"$1\"", kGolden, out.string()},
        Env{{{"XML_OUTPUT_FILE", "/dev/stdout"}, {"TMPDIR", (dir / "homes").string()}}, {}});
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
    struct stat after {};
    ASSERT_EQ(::stat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    std::string text = contents(out);
    // The file's first line stays; the document's pieces come between the
    // console's lines as each is written.
    EXPECT_EQ(masked(text),
              "before\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + harness::running_line(1) +
                  "test golden_setup ... ok\n"
                  "<testsuites name=\"golden_vell\" tests=\"1\" failures=\"0\" errors=\"0\" "
                  "time=\"T\">\n<testsuite name=\"golden_vell\" tests=\"1\" failures=\"0\" "
                  "errors=\"0\" skipped=\"0\" time=\"T\">\n<testcase classname=\"integration\" "
                  "name=\"golden_setup\" time=\"T\"/>\n</testsuite>\n</testsuites>\n\ntest "
                  "result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; " +
                  harness::filtered_out(1) + " filtered out; finished in T\n\n");
    EXPECT_TRUE(fs::is_empty(dir / "homes"));
}

}  // namespace
