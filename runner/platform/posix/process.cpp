#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "runner/platform/children.h"
#include "runner/platform/lifetime.h"
#include "runner/platform/os_error.h"
#include "runner/platform/output_limit.h"
#include "runner/platform/posix/keeper.h"
#include "runner/platform/process.h"
#include "runner/platform/test_processes.h"

extern char** environ;

namespace runner::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    int fd[2] = {-1, -1};
    Result<void> open() {
        // Close-on-exec from birth: a child started at the same moment by
        // another thread never inherits this pipe.
        if (::pipe2(fd, O_CLOEXEC) != 0) return os_error(errno);
        return {};
    }
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe() {
        close_end(0);
        close_end(1);
    }
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The child's environment: ours, less the variables the command sets, then
// those. The entries kept are pointed to where they are, not copied.
std::vector<char*> child_environment(const Command& command, std::vector<std::string>& added) {
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : command.env) replaced = replaced || key == name;
        if (!replaced) envp.push_back(*e);
    }
    added.reserve(command.env.size());
    for (const auto& [key, value] : command.env) {
        added.push_back(key + "=" + value);
        envp.push_back(added.back().data());
    }
    envp.push_back(nullptr);
    return envp;
}

bool child_exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Appends what one read gives, at most one byte past the limit
// (output_limit.h). While the buffer's storage has room, the read goes
// straight into it (only the window it may fill, at most 64 KiB, is made
// part of the string first). A full buffer reads into a small chunk on the
// stack that is then appended: the storage grows, geometrically, only when
// bytes came, never for the read that finds the end, and is never zeroed
// ahead of the output; a large one with a limit takes its bound at once.
// The chunk is small because a test thread's stack pages are new to it:
// each one touched is a page fault. The output is held once. 0 at the end
// of the stream, -1 on an error.
ssize_t read_into(int fd, std::string& buf, std::optional<uint64_t> limit) {
    constexpr std::size_t kWindow = 1u << 16, kChunk = 1u << 12;
    const std::size_t used = buf.size();
    const std::size_t most = read_window(buf, limit, kWindow);
    make_room(buf, std::min(most, kChunk), limit);
    const std::size_t room = std::min(buf.capacity() - used, most);
    ssize_t n;
    if (room >= std::min(most, kChunk)) {
        buf.resize(used + room);
        do {
            n = ::read(fd, buf.data() + used, room);
        } while (n < 0 && errno == EINTR);
        buf.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
        return n;
    }
    char chunk[kChunk];
    do {
        n = ::read(fd, chunk, std::min(most, sizeof chunk));
    } while (n < 0 && errno == EINTR);
    if (n > 0) buf.append(chunk, static_cast<std::size_t>(n));
    return n;
}

// The moment a child with a timeout is ended, once: with a keeper, every
// process of the test's slot; without, the child's group, while the child
// is unreaped and so still holds the group's number.
struct KillTimer {
    pid_t pid;
    std::optional<Clock::time_point> at;
    bool fired = false;
    bool kept = false;  // started by a keeper
    // Ends the group when the moment has passed; the milliseconds until it
    // otherwise (-1 without a timeout or once fired).
    long long check() {
        if (!at || fired) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now()).count();
        if (left > 0) return left;
        end();
        fired = true;
        return -1;
    }
    // Ends the child and what it started now (an output past its limit).
    void end() const {
        if (kept) {
            keeper::end_thread_processes();
        } else {
            ::kill(-pid, SIGKILL);
        }
    }
};

// The smaller of two poll timeouts where -1 means none.
int min_timeout(long long a, long long b) {
    if (a < 0) return static_cast<int>(std::min<long long>(b, INT32_MAX));
    if (b < 0) return static_cast<int>(std::min<long long>(a, INT32_MAX));
    return static_cast<int>(std::min(a, b));
}

// Reads both pipes at the same time until they close. Once the child has
// exited, they are read for at most the grace longer: a process it left
// behind may hold them open for ever. An output that goes past the limit
// ends the child's group at once (as the timeout does) and is read no
// further; the other is read on until it closes. A read error leaves that
// buffer empty. Returns false when the grace ran out with a pipe still open.
bool drain(pid_t pid, int out_fd, int err_fd, int exit_fd, const Command& command,
           KillTimer& timer, ProcessOutput& result) {
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {exit_fd, POLLIN, 0}};
    std::string* bufs[2] = {&result.stdout_bytes, &result.stderr_bytes};
    const OutputStream streams[2] = {OutputStream::Stdout, OutputStream::Stderr};
    bool failed[2] = {false, false};
    int open_count = 2;
    std::optional<Clock::time_point> deadline;
    bool left_open = false;
    while (open_count > 0) {
        int timeout = -1;
        if (!deadline && exit_fd < 0) timeout = 50;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0 || lifetime::exiting()) {
                left_open = true;
                break;
            }
            timeout = static_cast<int>(std::min<long long>(left.count(), 50));
        }
        if (!deadline) timeout = min_timeout(timeout, timer.check());
        int ready = ::poll(fds, deadline || exit_fd < 0 ? 2 : 3, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read_into(fds[i].fd, *bufs[i], command.output_limit);
            bool past = n > 0 && cut_at_limit(*bufs[i], command.output_limit);
            if (past && !result.over_limit) {
                result.over_limit = streams[i];
                timer.end();
            }
            if (n <= 0 || past) {
                if (n < 0) failed[i] = true;
                fds[i].fd = -1;
                --open_count;
            }
        }
        if (!deadline && open_count > 0 &&
            (exit_fd >= 0 ? fds[2].revents != 0 : child_exited(pid))) {
            deadline = Clock::now() + std::chrono::milliseconds(command.output_grace_ms);
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (failed[i]) bufs[i]->clear();
    }
    return !left_open;
}

// A child that closed its outputs may still run: with a timeout it is
// waited for no longer than that, then ended with its group.
void await_exit(pid_t pid, int exit_fd, KillTimer& timer) {
    auto exited = [&] {
        if (exit_fd < 0) return child_exited(pid);
        pollfd fd{exit_fd, POLLIN, 0};
        return ::poll(&fd, 1, 0) > 0;
    };
    while (timer.at && !timer.fired && !exited()) {
        long long left = timer.check();
        if (left < 0) break;
        pollfd fd{exit_fd, POLLIN, 0};
        int timeout = static_cast<int>(std::min<long long>(left, exit_fd < 0 ? 50 : INT32_MAX));
        if (exit_fd >= 0) {
            ::poll(&fd, 1, timeout);
        } else {
            ::poll(nullptr, 0, timeout);
        }
    }
}

// Starts the child here, when no keeper runs (a program that never called
// own_processes, or a system without what keepers need): a group of its
// own, ended only while the child is unreaped.
Result<pid_t> spawn_here(const Command& command, char* const* argv, char* const* envp,
                         const int fds[3]) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[2], 2);
    // The runner ignores SIGPIPE and blocks the signals its watcher waits
    // for; the child gets defaults and an empty mask back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return os_error(rc);
    return pid;
}

}  // namespace

// The road of a tool: pipes, a start (by the thread's keeper, or here),
// both outputs drained until the child exits and its grace ends, then its
// wait status. What it left behind stays until its test's end.
Result<ProcessOutput> run_process(const Command& command) {
    Pipe in, out, err;
    for (Pipe* p : {&in, &out, &err}) {
        if (auto r = p->open(); !r) return r.error();
    }
    std::vector<std::string> added_env;
    std::vector<char*> envp = child_environment(command, added_env);
    // posix_spawn never writes through these pointers.
    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    if (command.program.empty()) return os_error(ENOENT);
    if (lifetime::exiting()) return os_error(EINTR);
    const int fds[3] = {in.fd[0], out.fd[1], err.fd[1]};
    const bool kept = keeper::running();
    pid_t pid = -1;
    Fd exit_fd;
    if (kept) {
        // The keeper writes the wait status into this pipe once it has
        // reaped the child: readable at the child's exit, as a pidfd is.
        Pipe status;
        if (auto r = status.open(); !r) return r.error();
        // Its number is not needed: the keeper ends it, the pipe says when.
        Result<void> started = keeper::spawn({command.program.c_str(), argv.data(), envp.data(),
                                              {fds[0], fds[1], fds[2], status.fd[1]}});
        if (!started) return started.error();
        exit_fd.fd = std::exchange(status.fd[0], -1);
    } else {
        Result<pid_t> started = spawn_here(command, argv.data(), envp.data(), fds);
        if (!started) return started.error();
        pid = *started;
        exit_fd.fd = keeper::open_pidfd(pid);
    }

    // Our copies of the child's ends go; stdin closes as waiting begins.
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);
    in.close_end(1);

    ProcessOutput result;
    KillTimer timer{pid, std::nullopt, false, kept};
    if (command.timeout) timer.at = Clock::now() + *command.timeout;
    result.output_left_open =
        !drain(pid, out.fd[0], err.fd[0], exit_fd.fd, command, timer, result);
    await_exit(pid, exit_fd.fd, timer);
    result.timed_out = timer.fired;
    result.descendants_ended = (timer.fired || result.over_limit) && kept;

    int status = 0;
    if (kept) {
        Result<int> waited = keeper::read_status(exit_fd.fd);
        if (!waited) return waited.error();
        status = *waited;
    } else {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return os_error(errno);
        }
    }
    if (WIFEXITED(status)) result.exit_value = static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

void own_processes(unsigned slots) { (void)keeper::start(slots); }

TestProcesses::TestProcesses() : slot_(keeper::take_slot()) { keeper::set_thread_slot(slot_); }

int TestProcesses::current() { return keeper::thread_slot(); }
void TestProcesses::join(int hold) { keeper::set_thread_slot(hold); }

TestProcesses::~TestProcesses() {
    keeper::set_thread_slot(-1);
    keeper::give_back_slot(slot_);
}

namespace children {

void end_test_processes() {
    if (keeper::thread_slot() >= 0) keeper::end_thread_processes();
}
void end_all() { keeper::end_all(); }
void release_all() { keeper::stop(); }

}  // namespace children

}  // namespace runner::platform
