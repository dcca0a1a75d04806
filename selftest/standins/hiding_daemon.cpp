// A tool that leaves a daemon behind which hides from every way of finding
// it but descent. The daemon holds an exclusive flock on a file for as long
// as it lives, so a test sees it gone when the lock is free again.
//   hiding_daemon MODE LOCKFILE
// MODE:
//   perl          detached (setsid, second fork), then perl renames itself ($0 = ...)
//   setproctitle  detached, then blanks its argument and environment block
//   thread        detached, then its main thread exits while another thread lives
//   clone_parent  made by the tool with CLONE_PARENT: a sibling of the tool
//   unset_home    detached, then runs again without HOME (as `env -u HOME` would)
//   elsewhere     detached, then runs again with HOME=/elsewhere
// The tool exits once the daemon holds the lock and has let go of the
// tool's outputs; with HIDING_DAEMON_HANG set it sleeps on instead.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

int g_ready = -1;  // write end: one byte once the daemon is in place

// Lets go of the tool's outputs, as a daemon does, and says it is ready.
void settle() {
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
    char byte = 'r';
    (void)!::write(g_ready, &byte, 1);
    ::close(g_ready);
}

void sleep_long() {
    for (int i = 0; i < 600; ++i) ::usleep(100 * 1000);
}

void rerun_with_env(const char* home) {
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "HOME=", 5) != 0) env.push_back(*e);
    }
    std::string entry = home ? std::string("HOME=") + home : "";
    if (home) env.push_back(entry.data());
    env.push_back(nullptr);
    settle();
    char self[] = "/proc/self/exe";
    char hold[] = "hold";
    char* argv[] = {self, hold, nullptr};
    ::execve(self, argv, env.data());
    ::_exit(127);
}

[[noreturn]] void daemon_body(const std::string& mode, char** argv) {
    if (mode == "perl") {
        settle();
        ::execlp("perl", "perl", "-e", "$0 = q(innocent); sleep 60;", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (mode == "setproctitle") {
        // The whole block from the first argument to the last environment
        // string, as setproctitle overwrites it.
        char* start = argv[0];
        char* end = start;
        for (char** a = argv; *a; ++a) end = *a + std::strlen(*a) + 1;
        for (char** e = environ; *e; ++e) end = std::max(end, *e + std::strlen(*e) + 1);
        std::memset(start, 0, static_cast<std::size_t>(end - start));
        std::strcpy(start, "innocent");
        settle();
        sleep_long();
        ::_exit(0);
    }
    if (mode == "thread") {
        std::thread([] { sleep_long(); }).detach();
        settle();
        ::syscall(SYS_exit, 0);  // the main thread alone
    }
    if (mode == "unset_home") rerun_with_env(nullptr);
    if (mode == "elsewhere") rerun_with_env("/elsewhere");
    ::_exit(2);
}

alignas(16) char g_stack[256 * 1024];
std::string g_mode;
char** g_argv;

int sibling(void*) {
    settle();
    sleep_long();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "hold") == 0) {
        sleep_long();
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: hiding_daemon MODE LOCKFILE\n");
        return 2;
    }
    g_mode = argv[1];
    g_argv = argv;
    // Taken here and inherited: the daemon holds it from its first moment.
    int lock = ::open(argv[2], O_CREAT | O_RDWR, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return 3;
    int ready[2];
    if (::pipe(ready) != 0) return 4;
    g_ready = ready[1];
    if (g_mode == "clone_parent") {
        if (::clone(sibling, g_stack + sizeof g_stack, CLONE_PARENT | SIGCHLD, nullptr) < 0) {
            return 5;
        }
    } else {
        pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            ::setsid();
            if (::fork() == 0) daemon_body(g_mode, argv);
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
    }
    ::close(ready[1]);
    char byte;
    if (::read(ready[0], &byte, 1) != 1) return 6;
    if (std::getenv("HIDING_DAEMON_HANG")) sleep_long();
    return 0;
}
