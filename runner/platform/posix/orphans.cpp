// Processes that leave their group: a tool's daemon that calls setsid and
// forks again is in no group the runner ends. As the children's subreaper
// this process adopts such orphans, and ends them by what their
// environment names (each test's tools run with a home of their own).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runner/platform/lifetime.h"
#include "runner/platform/platform.h"

namespace runner::platform {
namespace {

std::atomic<bool> g_adopting{false};

// The whole of a small /proc file in one read where it fits: the kernel
// makes each read afresh, so a list read in pieces can skip an entry when
// it changes between them.
std::string read_proc(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[16384];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Appends the numbers of a /proc "children" list.
void add_pids(const std::string& list, std::vector<pid_t>& pids) {
    pid_t pid = 0;
    for (char c : list) {
        if (c >= '0' && c <= '9') {
            pid = pid * 10 + (c - '0');
        } else if (pid != 0) {
            pids.push_back(pid);
            pid = 0;
        }
    }
    if (pid != 0) pids.push_back(pid);
}

// The children of a process, every thread's, as /proc lists them.
std::vector<pid_t> children_of(const std::string& proc) {
    std::vector<pid_t> pids;
    const std::string tasks = proc + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return pids;
    while (dirent* task = ::readdir(dir)) {
        if (task->d_name[0] != '.') add_pids(read_proc(tasks + "/" + task->d_name + "/children"), pids);
    }
    ::closedir(dir);
    return pids;
}

// The children of this process's main thread. An orphan is adopted by the
// first live thread of the subreaper, the main thread, which starts no
// child itself; what the test threads start is listed under theirs (and is
// theirs, or in the middle of starting).
std::vector<pid_t> adopted_children() {
    const std::string self = std::to_string(::getpid());
    std::vector<pid_t> pids;
    add_pids(read_proc("/proc/" + self + "/task/" + self + "/children"), pids);
    return pids;
}

// Whether the process started with entry ("NAME=value") in its environment.
// A process in the middle of exec shows none for a moment: an empty list
// is read again a few times, unless the process has ended.
bool environment_holds(pid_t pid, std::string_view entry) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string env = read_proc(proc + "/environ");
    for (int tries = 0; env.empty() && tries < 20; ++tries) {
        const std::string stat = read_proc(proc + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        env = read_proc(proc + "/environ");
    }
    std::string_view rest = env;
    while (!rest.empty()) {
        std::size_t end = rest.find('\0');
        if (rest.substr(0, end) == entry) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// One sweep at a time: each reaps only what it ended itself.
std::mutex g_sweep;

}  // namespace

void adopt_orphans() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) g_adopting = true;
}

std::size_t end_adopted(std::string_view entry) {
    if (!g_adopting) return 0;
    std::lock_guard<std::mutex> lock(g_sweep);
    // The children of an ended process come to this one when it dies; they
    // are ended in the next round whatever their environment holds.
    std::set<pid_t> descendants;
    std::size_t ended = 0;
    for (int quiet_rounds = 0, round = 0; round < 10000; ++round) {
        bool found = false;
        // A test's sweep looks at the adopted only; the run's end at every
        // child left, whichever thread started it.
        for (pid_t pid : entry.empty() ? children_of("/proc/self") : adopted_children()) {
            // The children the tests wait for themselves are theirs.
            if (lifetime::is_tracked(pid)) continue;
            const bool wanted =
                entry.empty() || descendants.count(pid) || environment_holds(pid, entry);
            // One that has ended by itself (the first command of a shell
            // pipeline, outlived by the last), even while it was looked at,
            // is only reaped, whichever test it came from: no one else waits
            // for it, and what it started came to this process when it died,
            // so no further look is owed.
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                found = true;
                continue;
            }
            if (!wanted) continue;
            // Stopped first, so it starts nothing while its children are read.
            if (::kill(pid, SIGSTOP) != 0) continue;
            for (pid_t child : children_of("/proc/" + std::to_string(pid))) {
                descendants.insert(child);
            }
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            ++ended;
            found = true;
        }
        if (found) {
            quiet_rounds = 0;
            continue;
        }
        // A process ended elsewhere a moment ago may still hand on its
        // children: after an end, two more looks.
        if (ended == 0 || ++quiet_rounds == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ended;
}

}  // namespace runner::platform
