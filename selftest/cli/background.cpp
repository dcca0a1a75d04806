/*
 * Starts a program as a child in its own process group, then lets the caller poll it and collect
 * its result. The parent opens the outputs before forking, and the child sets up signals, limits
 * and descriptors before it execs. Polling leaves the child unreaped, so wait() can still fetch
 * the status. The caller has to close stdout_pipe.
 */
#include "background.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

bool Started::running() const {
    siginfo_t info{};
    // WNOHANG leaves si_pid at 0 while the child has not exited.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

int Started::wait() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 7 gives 7; death by SIGTERM gives -15.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

Started start(const std::vector<std::string>& args, const Env& env,
              const std::filesystem::path& out, const std::filesystem::path& err,
              const StartWith& with) {
    const std::string program = GV_GOLDEN_VELL;
    std::vector<std::string> vars = environment(env);
    int fds[2] = {-1, -1};
    if (with.stdout_to_pipe && ::pipe2(fds, O_CLOEXEC) != 0) return {};
    const int o = with.stdout_to_pipe
                      ? fds[1]
                      : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Started s;
    s.pid = ::fork();
    if (s.pid == 0) {
        // Signals reach golden_vell alone.
        ::setpgid(0, 0);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, SIG_DFL);
        // Comes after the defaults so that it wins; ignored signals stay ignored across execve.
        for (int sig : with.ignored) std::signal(sig, SIG_IGN);
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (with.stdout_full) {
            ::fcntl(1, F_SETFL, O_NONBLOCK);
            static const char block[4096] = {};
            while (::write(1, block, sizeof block) > 0 || errno == EINTR) {
            }
            // A 4096-byte write fails once less room than that is left, so single bytes fill the
            // rest.
            while (::write(1, block, 1) > 0 || errno == EINTR) {
            }
            ::fcntl(1, F_SETFL, 0);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // With the parent's write end closed, the pipe's reader can see end of file.
    if (o >= 0) ::close(o);
    if (e >= 0) ::close(e);
    if (with.stdout_to_pipe) s.stdout_pipe = fds[0];
    return s;
}

}  // namespace harness
