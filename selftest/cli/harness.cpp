/*
 * Runs a program as a child process, captures its two output streams and exit status, and builds
 * on that to compare test tools. Both public run functions go through one routine, which filters
 * the environment, opens a pipe or pseudo-terminal per stream, forks, and drains both streams
 * before reaping the child. The helpers further down build expected report text or run a suite to
 * learn its test names or how often it starts its tool. Those two suite results are computed on
 * first use and kept for the life of the process.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace harness {
namespace {

bool runner_variable(const std::string& name) {
    // These are prefixes, so "TERM" also drops names such as TERMINFO and TERM_PROGRAM.
    static const char* prefixes[] = {"TEST_", "TERM", "VELL_BINARY", "MSYSCON", "GOLDEN_"};
    for (const char* p : prefixes) {
        if (name.rfind(p, 0) == 0) return true;
    }
    return false;
}

// What bash reads about itself (the suite's shell form hands these to the
// tool its own way): left out, so that no transcript depends on the shell
// the tests were started from.
bool shell_setting(const std::string& name) {
    // Matched whole, unlike the prefixes above: ENV is dropped but a variable called ENVIRONMENT
    // stays. Only exported functions, which bash stores under BASH_FUNC_ names, need the prefix
    // test below.
    for (const char* own : {"BASH_ENV", "ENV", "SHELLOPTS", "BASHOPTS", "BASH_COMPAT", "EXECIGNORE"}) {
        if (name == own) return true;
    }
    return name.rfind("BASH_FUNC_", 0) == 0;
}

// Inherited entries come first, then those in env.set. The filters apply to the inherited ones
// only, so a test can still pass TERM or VELL_BINARY by setting it, and a name in both set and
// unset ends up set.
std::vector<std::string> child_environment(const Env& env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // An inherited variable that env.set also names is dropped here, so the child never sees
        // two entries for it.
        bool drop = runner_variable(name) || shell_setting(name) || env.set.count(name);
        for (const auto& u : env.unset) drop = drop || u == name;
        if (!drop) vars.push_back(entry);
    }
    for (const auto& [k, v] : env.set) vars.push_back(k + "=" + v);
    return vars;
}

// One output stream of the child: the end we read and the end it writes.
struct Channel {
    int read_fd = -1;
    int write_fd = -1;
};

bool open_pipe(Channel& channel) {
    int fds[2];
    // Close-on-exec keeps these descriptors out of the executed program; the copies dup2 makes on
    // 1 and 2 don't inherit the flag and stay open.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    channel = {fds[0], fds[1]};
    return true;
}

// A pseudo-terminal whose output processing is off, so the bytes the child
// writes arrive as written.
bool open_terminal(Channel& channel) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    const char* name = nullptr;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || !(name = ptsname(master))) {
        close(master);
        return false;
    }
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios modes{};
    if (slave < 0 || tcgetattr(slave, &modes) != 0) {
        close(master);
        if (slave >= 0) close(slave);
        return false;
    }
    // With OPOST on, the terminal would typically turn "\n" into "\r\n".
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(slave, TCSANOW, &modes) != 0) {
        close(master);
        close(slave);
        return false;
    }
    channel = {master, slave};
    return true;
}

Transcript run_with(const std::string& program, const std::vector<std::string>& args,
                    const Env& env, const std::optional<std::string>& cwd, Terminals terminals) {
    std::vector<std::string> vars = child_environment(env);
    Channel out, err;
    // A failed setup returns a default Transcript, with nothing started and any channel already
    // opened closed again.
    if (!(terminals.out ? open_terminal(out) : open_pipe(out))) return {};
    if (!(terminals.err ? open_terminal(err) : open_pipe(err))) {
        close(out.read_fd);
        close(out.write_fd);
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        // Standard input is /dev/null, so a child that reads it gets end of file at once instead
        // of waiting.
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out.write_fd, 1);
        dup2(err.write_fd, 2);
        // The directory changes before execve, so a relative program path is resolved against cwd.
        // A failure here or in execve shows up as status 127, as in a shell.
        if (cwd && chdir(cwd->c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        // execve does no PATH search, so program must be a path.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must give up its own write ends, or the reads below would never see the end of
    // the streams.
    close(out.write_fd);
    close(err.write_fd);
    Transcript t;
    pollfd fds[2] = {{out.read_fd, POLLIN, 0}, {err.read_fd, POLLIN, 0}};
    std::string* bufs[2] = {&t.out, &t.err};
    int open_count = 2;
    char chunk[65536];
    // Both streams are drained together, because a child blocked on a full pipe for one would
    // never finish the other. Waiting for its exit comes after this for the same reason.
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A hangup sets revents though only POLLIN was requested, so a stream that closes
            // without output is still noticed.
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                bufs[i]->append(chunk, n);
            } else if (n == 0 || errno != EINTR) {
                // A pipe ends with 0; a terminal with EIO once every writer
                // has closed it.
                close(fds[i].fd);
                // poll skips negative descriptors, so the finished stream drops out while the
                // other continues.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code and reports -1.
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return t;
}

}  // namespace

Transcript run(const std::string& program, const std::vector<std::string>& args, const Env& env,
               const std::optional<std::string>& cwd) {
    return run_with(program, args, env, cwd, {false, false});
}

Transcript run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                           const Env& env, Terminals terminals) {
    return run_with(program, args, env, std::nullopt, terminals);
}

// A file that can't be opened yields an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> environment(const Env& env) { return child_environment(env); }

void copy_source_tree(const std::string& to) {
    namespace fs = std::filesystem;
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(GV_SOURCE_DIR)) {
        const std::string name = e.path().filename().string();
        // The names are tested at the top level only; a nested directory called build is copied.
        // The prefix test also leaves out a top-level build.sh.
        if (name.starts_with("build") || name == "target" || name == ".git") continue;
        // Without an overwrite option, copy throws when a file already exists at the destination,
        // so the target should not hold an earlier copy.
        fs::copy(e.path(), fs::path(to) / name,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
}

const std::vector<std::string>& golden_tests() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        std::istringstream lines(run(GV_GOLDEN_VELL, {"--list"}).out);
        for (std::string line; std::getline(lines, line);) {
            // The suffix ": test" is 6 characters, so "parses_empty: test" gives "parses_empty";
            // lines without it, such as a summary, are skipped.
            if (line.ends_with(": test")) list.push_back(line.substr(0, line.size() - 6));
        }
        return list;
    }();
    return names;
}

std::string running_line(std::size_t count) {
    return "\nrunning " + std::to_string(count) + (count == 1 ? " test\n" : " tests\n");
}

// selected must not exceed the number of golden tests, as the subtraction is unsigned and would
// wrap.
std::string filtered_out(std::size_t selected) {
    return std::to_string(golden_tests().size() - selected);
}

// Fits an unfiltered run only, since the filtered count is fixed at 0. The duration is the letter
// T, not a number.
std::string all_passed(const std::vector<std::string>& tests) {
    std::string text = running_line(tests.size());
    for (const std::string& name : tests) text += "test " + name + " ... ok\n";
    return text + "\ntest result: ok. " + std::to_string(tests.size()) +
           " passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in T\n\n";
}

std::string suite_tag(std::size_t failures, std::size_t tests, std::size_t skipped) {
    return "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
           std::to_string(failures) + "\" tests=\"" + std::to_string(tests) + "\" skipped=\"" +
           std::to_string(skipped) + "\" >";
}

// The shell splits args into words, so "setaf 2" reaches tput as two arguments.
std::string tput(const std::string& term, const std::string& args) {
    return run("/bin/bash", {"-c", "tput -T " + term + " " + args}).out;
}

std::size_t tool_runs() {
    static const std::size_t count = [] {
        namespace fs = std::filesystem;
        const fs::path base = fs::path(GV_BUILD_DIR) / "tool-runs";
        // Clearing the directory first keeps the log of an earlier process out of the count.
        fs::remove_all(base);
        fs::create_directories(base / "tmp");
        const fs::path tool = base / "counting", log = base / "runs";
        // The script logs one line per start, then execs the reference tool with the same
        // arguments, so its output and exit status pass through unchanged. The temporary stream
        // closes at the end of this statement, before the script is run.
        std::ofstream(tool) << "#!/bin/sh\necho run >> \"" << log.string() << "\"\nexec \""
                            << GV_REFERENCE_VELL << "\" \"$@\"\n";
        fs::permissions(tool, fs::perms::owner_all);
        Env env{{{"VELL_BINARY", tool.string()}, {"TMPDIR", (base / "tmp").string()}}, {}};
        // A failing suite gives 0, and that result is kept too: later calls don't retry.
        if (run(GV_GOLDEN_VELL, {"--test-threads", "1"}, env).status != 0) return std::size_t{0};
        const std::string lines = slurp(log.string());
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
    }();
    return count;
}

}  // namespace harness
