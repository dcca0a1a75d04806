// The child-process facility's hard cases.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#ifndef _WIN32
#include <sys/types.h>
#endif

#include "runner/platform/files.h"
#include "runner/platform/process.h"
#include "runner/platform/program_lookup.h"
#include "runner/platform/signals.h"
#include "runner/platform/temp_dir.h"

namespace {

using runner::platform::Command;
using runner::platform::ProcessOutput;
using runner::platform::run_process;

// Runs real child processes and checks what comes back: output, exit value, signal, timeout and
// start errors; the later tests cover file and environment helpers. Most children are the
// GV_STANDIN program, told through STANDIN_ variables what to print, how long to sleep and how to
// end, and this function builds the command for it. Tests that must find processes again give it a
// folder in which each file is named after a process id.
Command standin(std::vector<std::pair<std::string, std::string>> env,
                std::vector<std::string> args = {}) {
    return Command{GV_STANDIN, std::move(args), std::move(env)};
}

TEST(Process, ArgumentsEnvironmentAndExitValue) {
    auto out = run_process(standin({{"STANDIN_ECHO", "1"}, {"STANDIN_EXIT", "3"}, {"VELL", "/x/y"}},
                                   {"two words", "", "quote\"d"}));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->exit_value, 3u);
    // The expected text is exactly 50 bytes long (15 + 6 + 13 + 10 + 6), so whatever the child
    // prints after it is ignored. The empty argument must arrive as an argument of its own, and
    // the quote must arrive unescaped.
    EXPECT_EQ(out->stdout_bytes.substr(0, 50),
              "arg: two words\narg: \narg: quote\"d\nVELL=/x/y\nLIVE=\n");
}

TEST(Process, SeveralMegabytesOnBothStreamsAtOnce) {
    // Far more than a pipe holds. A parent that read one stream to its end before the other would
    // hang, with the child blocked on writing the stream nobody reads.
    const size_t n = 6 * 1024 * 1024;
    auto out = run_process(standin({{"STANDIN_BIG", std::to_string(n)}}));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->stdout_bytes, std::string(n, 'o'));
    EXPECT_EQ(out->stderr_bytes, std::string(n, 'e'));
}

TEST(Process, StdinIsAtItsEndForTheChild) {
    auto out = run_process(standin({{"STANDIN_STDIN", "1"}}));
    ASSERT_TRUE(out.ok());
    // Zero bytes and a normal return show that the child met end of file at once instead of
    // waiting for the parent's own input.
    EXPECT_EQ(out->stderr_bytes, "stdin bytes: 0\n");
}

TEST(Process, AChildEndedByASignalHasNoExitValue) {
    auto out = run_process(standin({{"STANDIN_KILL", "1"}}));
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out->exit_value.has_value());
#ifndef _WIN32
    EXPECT_EQ(out->signal, 9);
    EXPECT_STREQ(runner::platform::signal_name(9), "SIGKILL");
    EXPECT_STREQ(runner::platform::signal_name(11), "SIGSEGV");
    // A number that is no signal gives empty text, not a null pointer.
    EXPECT_STREQ(runner::platform::signal_name(0), "");
#endif
}

TEST(Process, OutputsHeldOpenByALeftProcessAreReadOnlyForTheGrace) {
    // The child writes, leaves a process holding both outputs for 20 s and
    // exits: the run keeps what came, says so, and returns long before.
    auto pids = std::filesystem::path(GV_BUILD_DIR) / "leak-pids";
    // Process ids recorded by an earlier run would otherwise be counted and signalled below.
    std::filesystem::remove_all(pids);
    std::filesystem::create_directories(pids);
    Command command = standin({{"STANDIN_STDOUT", "out"},
                               {"STANDIN_STDERR", "err"},
                               {"STANDIN_LEAK_MS", "20000"},
                               {"STANDIN_EXIT", "4"},
                               {"STANDIN_PID_DIR", pids.string()}});
    // 100 ms of grace against a holder that stays for 20 s, so waiting for the outputs to close
    // would be plainly visible.
    command.output_grace_ms = 100;
    auto out = run_process(command);
    ASSERT_TRUE(out.ok());
#ifndef _WIN32
    // Returned while the left process still holds the outputs.
    int still_running = 0;
    for (const auto& e : std::filesystem::directory_iterator(pids)) {
        pid_t pid = static_cast<pid_t>(std::stol(e.path().filename().string()));
        // Signal 0 sends nothing and just asks whether the process exists. The child itself has
        // already ended and been waited for, so the one still found is the process it left, which
        // is killed here rather than left to sleep out its 20 s.
        if (::kill(pid, 0) == 0) ++still_running, ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(still_running, 1);
#endif
    EXPECT_EQ(out->exit_value, 4u);
    EXPECT_EQ(out->stdout_bytes, "out");
    EXPECT_EQ(out->stderr_bytes, "err");
    EXPECT_TRUE(out->output_left_open);
    // An ordinary child is read to its end and not flagged.
    auto plain = run_process(standin({{"STANDIN_STDOUT", "x"}}));
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->output_left_open);
}

TEST(Process, ProgramsThatCannotStartAreErrorValues) {
    // A missing path, an empty name, a name not found on PATH and a file that is not a program.
    // Each must come back as an error carrying a system code, not as a child that ran and exited
    // with some value.
    for (const char* program :
         {"/nonexistent/tool", "", "no-such-program-on-path", "/etc/hostname"}) {
        auto out = run_process(Command{program, {}, {}});
        ASSERT_FALSE(out.ok()) << program;
        EXPECT_TRUE(out.error().os_code.has_value()) << program;
    }
    auto out = run_process(Command{"/nonexistent/tool", {}, {}});
    EXPECT_EQ(runner::display(out.error()), "No such file or directory (os error 2)");
}

TEST(Process, ALookUpExplainsWhyAProgramCannotStart) {
    auto dir = runner::platform::TempDir::create();
    ASSERT_TRUE(dir.ok());
    const std::string d = dir->path();
    // A script whose interpreter is missing: the file is there and
    // executable, yet the system says "not found".
    ASSERT_TRUE(runner::platform::write_file(d + "/script", "#! /nonexistent/sh -e\n").ok());
    ASSERT_TRUE(runner::platform::write_file(d + "/plain", "x").ok());
    // Only the script becomes executable; "plain" keeps its ordinary mode, which its row below
    // depends on.
    std::filesystem::permissions(d + "/script", std::filesystem::perms::owner_all);
    ASSERT_TRUE(runner::platform::create_dir_all(d + "/folder").ok());
    // Each program is first shown to fail in run_process, then looked up for the reason. None of
    // these names goes through PATH, so searched stays false and the path is the name as given.
    struct Row {
        std::string program, path, problem;
    };
    const Row rows[] = {
        {d + "/missing", d + "/missing", "no file at that path"},
        {d + "/plain/x", d + "/plain/x", "a part of the path before the name is not a directory"},
        {d + "/plain", d + "/plain", "it is not executable"},
        {d + "/folder", d + "/folder", "it is a directory"},
        {d + "/script", d + "/script",
         "its #! line names /nonexistent/sh, which cannot be started"},
        {"", "", "the program name is empty"},
    };
    for (const Row& r : rows) {
        EXPECT_FALSE(run_process(Command{r.program, {}, {}}).ok()) << r.program;
        runner::platform::ProgramLookup lookup = runner::platform::look_up_program(r.program);
        EXPECT_EQ(lookup.path, r.path);
        EXPECT_FALSE(lookup.searched);
        EXPECT_EQ(lookup.problem, r.problem) << r.program;
    }
    // A relative name with a '/' is taken from the working directory.
    EXPECT_EQ(runner::platform::look_up_program("./x/y").path,
              std::filesystem::current_path().string() + "/./x/y");
    // A bare name is looked up on PATH: the first file that may be started,
    // else the first of that name, else none.
    ASSERT_TRUE(runner::platform::create_dir_all(d + "/bin").ok());
    ASSERT_TRUE(runner::platform::write_file(d + "/bin/plain", "x").ok());
    // The copy keeps the executable mode of its source, so this is the one startable file in the
    // two PATH folders.
    std::filesystem::copy_file(GV_STANDIN, d + "/bin/tool");
    const char* old = std::getenv("PATH");
    // Copied before PATH is changed, since setenv may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    ::setenv("PATH", (d + ":" + d + "/bin").c_str(), 1);
    // All three lookups run while PATH is replaced; the results are checked after it is restored.
    runner::platform::ProgramLookup tool = runner::platform::look_up_program("tool");
    runner::platform::ProgramLookup plain = runner::platform::look_up_program("plain");
    runner::platform::ProgramLookup none = runner::platform::look_up_program("absent");
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(tool.searched);
    EXPECT_EQ(tool.search_path, d + ":" + d + "/bin");
    EXPECT_EQ(tool.path, d + "/bin/tool");
    EXPECT_EQ(tool.problem, "");
    // Both folders hold a "plain" and neither can be started, so the first one is reported.
    EXPECT_EQ(plain.path, d + "/plain");
    EXPECT_EQ(plain.problem, "it is not executable");
    EXPECT_EQ(none.path, "");
    EXPECT_EQ(none.problem, "no directory of PATH holds a file of that name");
}

TEST(Process, ChildrenStartedTogetherDoNotHoldEachOthersPipes) {
    // Long children started beside short ones must not keep the short ones'
    // pipes open: every short run returns while all long children still run.
    std::vector<std::future<runner::Result<ProcessOutput>>> long_runs;
    for (int i = 0; i < 8; ++i) {
        // std::launch::async gives each long child its own thread, so that all eight can run
        // beside the short ones.
        long_runs.push_back(std::async(std::launch::async, [] {
            return run_process(standin({{"STANDIN_SLEEP_MS", "3000"}}));
        }));
    }
    for (int i = 0; i < 20; ++i) {
        auto out = run_process(standin({{"STANDIN_STDOUT", "quick"}}));
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out->stdout_bytes, "quick");
        for (auto& r : long_runs) {
            // A wait of zero seconds only polls: timeout means that the long run has not finished.
            // A short run whose pipe was also held open by a long child would see its end of file
            // only after about 3 s, when that child had exited.
            EXPECT_EQ(r.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
                << "short run " << i << " waited for a long child";
        }
    }
    for (auto& r : long_runs) EXPECT_TRUE(r.get().ok());
}

TEST(Process, ATimeoutEndsTheChildAndEverythingInItsGroup) {
    // Three ways to outlive the limit: a child that sleeps; one that also
    // leaves a process holding its outputs; one that closed its outputs and
    // sleeps on (the drain is over before the wait begins).
    auto pids = std::filesystem::path(GV_BUILD_DIR) / "timeout-pids";
    std::filesystem::remove_all(pids);
    std::filesystem::create_directories(pids);
    std::vector<Command> hung = {
        standin({{"STANDIN_STDOUT", "so far"},
                 {"STANDIN_STDERR", "err"},
                 {"STANDIN_SLEEP_MS", "30000"},
                 {"STANDIN_PID_DIR", pids.string()}}),
        standin({{"STANDIN_STDOUT", "so far"},
                 {"STANDIN_STDERR", "err"},
                 {"STANDIN_SLEEP_MS", "30000"},
                 {"STANDIN_LEAK_MS", "30000"},
                 {"STANDIN_PID_DIR", pids.string()}}),
    };
#ifndef _WIN32
    hung.push_back(Command{"sh",
                           {"-c",
                            "printf 'so far'; printf err >&2; exec >&- 2>&-; "
                            "echo $$ > '" +
                                pids.string() + "/'$$; exec sleep 30"},
                           {}});
#endif
    for (Command& command : hung) {
        command.timeout = std::chrono::milliseconds(300);
        auto out = run_process(command);
        ASSERT_TRUE(out.ok());
        EXPECT_TRUE(out->timed_out);
#ifndef _WIN32
        EXPECT_FALSE(out->exit_value.has_value());
        EXPECT_EQ(out->signal, 9);
        // No keeper here: only its group was ended, and the output says no more.
        EXPECT_FALSE(out->descendants_ended);
#endif
        EXPECT_EQ(out->stdout_bytes, "so far");
        EXPECT_EQ(out->stderr_bytes, "err");
    }
#ifndef _WIN32
    // Every process that was started is gone (the group was killed).
    size_t recorded = 0;
    for (const auto& e : std::filesystem::directory_iterator(pids)) {
        pid_t pid = static_cast<pid_t>(std::stol(e.path().filename().string()));
        ++recorded;
        // Left processes are re-parented and reaped by init: allow it a moment.
        bool gone = false;
        for (int i = 0; i < 250 && !gone; ++i) {
            gone = ::kill(pid, 0) != 0;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(gone) << pid;
    }
    EXPECT_EQ(recorded, 4u);  // three tools and the one left behind
#endif
    // Within the limit nothing changes.
    Command quick = standin({{"STANDIN_STDOUT", "x"}, {"STANDIN_EXIT", "3"}});
    quick.timeout = std::chrono::milliseconds(60000);
    auto out = run_process(quick);
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out->timed_out);
    EXPECT_EQ(out->exit_value, 3u);
    EXPECT_EQ(out->stdout_bytes, "x");
}

// What the stand-in writes for ever ("line 1\n", "line 2\n", ...), its first n bytes.
std::string numbered_lines(size_t n) {
    std::string text;
    for (unsigned long long i = 1; text.size() < n; ++i) text += "line " + std::to_string(i) + "\n";
    return text.substr(0, n);
}

TEST(Process, AnOutputPastTheLimitEndsTheChildAndKeepsTheLimitsBytes) {
    struct Row {
        const char* forever;      // the stream written for ever
        uint64_t limit;
    };
    // Small, and past the size from which a buffer takes its whole bound.
    const Row rows[] = {{"stdout", 1}, {"stderr", 4097}, {"stdout", (uint64_t{12} << 20) + 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.forever) + " " + std::to_string(r.limit));
        Command command = standin({{"STANDIN_STDOUT", "out\n"},
                                   {"STANDIN_STDERR", "err\n"},
                                   {"STANDIN_FOREVER", r.forever}});
        command.output_limit = r.limit;
        auto out = run_process(command);
        ASSERT_TRUE(out.ok());
        const bool on_stdout = std::string(r.forever) == "stdout";
        EXPECT_EQ(out->over_limit, on_stdout ? runner::platform::OutputStream::Stdout
                                             : runner::platform::OutputStream::Stderr);
        const std::string cut = (on_stdout ? "out\n" : "err\n") + numbered_lines(r.limit);
        const std::string& kept = on_stdout ? out->stdout_bytes : out->stderr_bytes;
        EXPECT_TRUE(kept == cut.substr(0, r.limit)) << kept.size() << " bytes kept";
        // The other output, written before, is read whole (with a limit of
        // one byte the child may be ended before it writes its stderr).
        if (r.limit > 1) {
            EXPECT_EQ(on_stdout ? out->stderr_bytes : out->stdout_bytes,
                      on_stdout ? "err\n" : "out\n");
        }
        EXPECT_FALSE(out->timed_out);
#ifndef _WIN32
        EXPECT_FALSE(out->exit_value.has_value());
        EXPECT_EQ(out->signal, 9);
#endif
    }
    // Up to the limit itself, every byte, and the child ends by itself.
    const size_t sizes[] = {4096, 9u << 20};
    for (size_t n : sizes) {
        Command command = standin({{"STANDIN_BIG", std::to_string(n)}, {"STANDIN_EXIT", "4"}});
        command.output_limit = n;
        auto out = run_process(command);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out->over_limit, std::nullopt);
        EXPECT_EQ(out->exit_value, 4u);
        EXPECT_TRUE(out->stdout_bytes == std::string(n, 'o')) << out->stdout_bytes.size();
        EXPECT_TRUE(out->stderr_bytes == std::string(n, 'e')) << out->stderr_bytes.size();
    }
}

}  // namespace
