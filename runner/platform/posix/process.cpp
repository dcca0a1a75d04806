#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runner/platform/platform.h"

extern char** environ;

namespace runner::platform {
namespace {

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

std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : command.env) replaced = replaced || key == name;
        if (!replaced) env.push_back(std::move(entry));
    }
    for (const auto& [key, value] : command.env) env.push_back(key + "=" + value);
    return env;
}

// Reads both pipes to their end at the same time; a read error leaves that
// buffer empty.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* bufs[2] = {&out, &err};
    bool failed[2] = {false, false};
    int open_count = 2;
    char chunk[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                bufs[i]->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                if (n < 0) failed[i] = true;
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (failed[i]) bufs[i]->clear();
    }
}

}  // namespace

Result<ProcessOutput> run_process(const Command& command) {
    Pipe in, out, err;
    for (Pipe* p : {&in, &out, &err}) {
        if (auto r = p->open(); !r) return r.error();
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

    // The runner ignores SIGPIPE for itself; the child gets the default back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env = child_environment(command);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args;
    args.push_back(command.program);
    for (const auto& a : command.args) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc;
    if (command.program.empty()) {
        rc = ENOENT;
    } else {
        rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(),
                            envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return os_error(rc);

    // Our copies of the child's ends go; stdin closes as waiting begins.
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);
    in.close_end(1);

    ProcessOutput result;
    drain(out.fd[0], err.fd[0], result.stdout_bytes, result.stderr_bytes);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return os_error(errno);
    }
    if (WIFEXITED(status)) result.exit_value = static_cast<uint32_t>(WEXITSTATUS(status));
    return result;
}

}  // namespace runner::platform
