// The keepers (keeper.h): the process side first, then golden_vell's side.
// A keeper is single-threaded and forked before golden_vell starts any
// thread; it serves one request at a time from its socket.
#include "runner/platform/posix/keeper.h"
#include "runner/platform/posix/remove_tree.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include "runner/platform/os_error.h"

namespace runner::platform::keeper {

// Close-on-exec from birth: pidfd_open always sets it.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return static_cast<int>(fd);
#endif
    (void)pid;
    return -1;
}

namespace {

enum class Op : uint32_t {
    Spawn = 1, Wait, End, Forget, NewSlot, MakeFile, MakeDir, Base, Intend, Watch, Remove
};
constexpr uint32_t kFinal = 1;  // End: and start nothing more

struct Header {
    Op op;
    int32_t pid;
    uint32_t flags;
    uint32_t size;  // bytes of payload that follow
};
struct Reply {
    int32_t error;  // errno, 0 for none
    int32_t value;
};
// What a spawn's status pipe carries, once: the start's failure, or the
// wait status once the keeper reaped the tool. A spawn has no reply on the
// socket, so golden_vell drains the tool's outputs at once.
struct Outcome {
    int32_t error;  // the start failed: errno; 0 when it ran
    int32_t status;
    // The spawns the keeper had been asked for when it reaped this one, and
    // whether it then had no child at all: nothing of those is left, and a
    // subreaper with no child has no descendant either.
    uint32_t spawns;
    uint32_t empty;
};

// ---- the wire: whole buffers, with descriptors on the first byte ----

bool send_all(int sock, const void* data, std::size_t size, const int* fds, int nfds) {
    const char* p = static_cast<const char*>(data);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    while (size > 0) {
        iovec iov{const_cast<char*>(p), size};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (nfds > 0) {
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * nfds);
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * nfds);
            std::memcpy(CMSG_DATA(c), fds, sizeof(int) * nfds);
        }
        ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        nfds = 0;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly size bytes; the descriptors that came with them go to fds
// (the count to *nfds). False at the end of the stream or on an error;
// interrupted says a signal came before anything was read.
bool recv_all(int sock, void* data, std::size_t size, int* fds, int max_fds, int* nfds,
              bool* interrupted = nullptr) {
    char* p = static_cast<char*>(data);
    if (nfds) *nfds = 0;
    bool first = true;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    while (size > 0) {
        iovec iov{p, size};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) {
            if (first && interrupted) {
                *interrupted = true;
                return false;
            }
            continue;
        }
        if (n <= 0) return false;
        first = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            int count = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
            for (int i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                if (fds && nfds && *nfds < max_fds) {
                    fds[(*nfds)++] = fd;
                } else {
                    ::close(fd);
                }
            }
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}


// ================================================================ keeper

volatile sig_atomic_t g_parent_signal = 0;
void on_parent_death(int) { g_parent_signal = 1; }

struct Temporary {
    int dirfd;  // its own, or one of the bases (then not closed with it)
    std::string name;
    bool is_dir;
    bool own_dirfd = true;
    // A file golden_vell made itself (an empty report a plain open created):
    // removed only while it is still that file, and empty.
    std::optional<std::pair<dev_t, ino_t>> only_empty;
};

struct Keeper {
    int sock = 3;
    pid_t parent = 0;
    std::vector<pid_t> slot_keepers;  // the main keeper's children that are keepers
    // Started, not yet reaped: each with its pidfd and where its wait
    // status goes (a pipe golden_vell reads).
    struct Tool {
        pid_t pid;
        int pidfd;
        int status_fd;
    };
    std::vector<Tool> tools;
    std::map<std::string, Temporary> temporaries;
    std::vector<int> bases;  // the folders homes are announced in, by number
    uint32_t spawns = 0;  // spawn requests read so far
    bool closed = false;
    unsigned prefork = 0;         // the main keeper: slot keepers to make at once
    std::vector<int> ready;       // golden_vell's ends of slot keepers made ahead
};

// The numbers of this process's children, as /proc lists them (zombies
// included). The keeper has one thread: its children are all listed there.
std::vector<pid_t> children() {
    std::vector<pid_t> pids;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(::getpid()));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return pids;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    pid_t pid = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            pid = pid * 10 + (c - '0');
        } else if (pid != 0) {
            pids.push_back(pid);
            pid = 0;
        }
    }
    if (pid != 0) pids.push_back(pid);
    return pids;
}

// True when this process has no child, running or not, of any kind: the
// kernel answers under its own lock, where /proc's list may miss one.
bool no_child() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0 &&
           errno == ECHILD;
}

void send_outcome(int fd, const Outcome& o) {
    (void)!::write(fd, &o, sizeof o);  // less than PIPE_BUF: whole or not at all
    ::close(fd);
}

// A tool has been reaped: golden_vell reads its status from the pipe.
void tool_reaped(Keeper& k, pid_t pid, int status) {
    for (auto it = k.tools.begin(); it != k.tools.end(); ++it) {
        if (it->pid != pid) continue;
        const int fd = it->status_fd;
        ::close(it->pidfd);
        k.tools.erase(it);
        // A slot keeper with nothing left spares the test's end a round trip.
        const bool empty = k.tools.empty() && k.slot_keepers.empty() && no_child();
        send_outcome(fd, Outcome{0, status, k.spawns, empty ? 1u : 0u});
        return;
    }
}

// Ends every descendant: each is signalled while it is this process's
// unreaped child, so its number is still its own; what it started comes
// here when it dies, and goes in the next round. The number ended.
int end_descendants(Keeper& k, bool keepers_too) {
    int ended = 0;
    for (;;) {
        std::vector<pid_t> kids = children();
        if (!keepers_too) {
            std::erase_if(kids, [&](pid_t pid) {
                return std::find(k.slot_keepers.begin(), k.slot_keepers.end(), pid) !=
                       k.slot_keepers.end();
            });
        }
        if (kids.empty()) break;
        for (pid_t pid : kids) ::kill(pid, SIGKILL);
        for (pid_t pid : kids) {
            int status = 0;
            pid_t got;
            while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            if (got != pid) continue;
            ++ended;
            tool_reaped(k, pid, status);
        }
    }
    return ended;
}

// 0 when it is gone, else the first error.
int remove_temporary(const Temporary& t) {
    if (t.is_dir) {
        // A home is announced before golden_vell makes it: one that is not
        // golden_vell's (the name was taken) is left alone. Of any depth,
        // with two descriptors at most.
        struct stat st {};
        if (::fstatat(t.dirfd, t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? 0 : errno;
        }
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return 0;
        Result<void> removed = remove_tree_at(t.dirfd, t.name);
        return removed ? 0 : removed.error().os_code.value_or(EIO);
    } else if (t.only_empty) {
        struct stat st {};
        if (::fstatat(t.dirfd, t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == t.only_empty->first && st.st_ino == t.only_empty->second &&
            S_ISREG(st.st_mode) && st.st_size == 0) {
            ::unlinkat(t.dirfd, t.name.c_str(), 0);
        }
    } else if (::unlinkat(t.dirfd, t.name.c_str(), 0) != 0 && errno != ENOENT) {
        return errno;
    }
    return 0;
}

void reply(Keeper& k, int error, int value, int fd = -1) {
    Reply r{error, value};
    (void)send_all(k.sock, &r, sizeof r, &fd, fd >= 0 ? 1 : 0);
}

// The strings of a spawn request: argc arguments, envc entries, the PATH
// to search (when has_path), then the program.
void serve_spawn(Keeper& k, const Header& h, std::string& payload, int* fds, int nfds) {
    ++k.spawns;
    auto close_fds = [&] {
        for (int i = 0; i < nfds; ++i) ::close(fds[i]);
    };
    // The start's failure goes where its status would have.
    auto fail = [&](int error) {
        if (nfds == 4) {
            const int status_fd = fds[3];
            nfds = 3;
            close_fds();
            send_outcome(status_fd, Outcome{error, 0, k.spawns, 0});
        } else {
            close_fds();
        }
    };
    uint32_t counts[3];
    if (nfds != 4 || payload.size() < sizeof counts) return fail(EINVAL);
    std::memcpy(counts, payload.data(), sizeof counts);
    std::vector<char*> strings;
    for (std::size_t at = sizeof counts; at < payload.size();) {
        strings.push_back(payload.data() + at);
        at += std::strlen(payload.data() + at) + 1;
    }
    const std::size_t argc = counts[0], envc = counts[1], has_path = counts[2];
    if (k.closed || strings.size() != argc + envc + has_path + 1) {
        return fail(k.closed ? EINTR : EINVAL);
    }
    std::vector<char*> argv(strings.begin(), strings.begin() + argc);
    argv.push_back(nullptr);
    std::vector<char*> envp(strings.begin() + argc, strings.begin() + argc + envc);
    envp.push_back(nullptr);
    // posix_spawnp searches the PATH of the caller: golden_vell's, as it is now.
    if (has_path) {
        ::setenv("PATH", strings[argc + envc], 1);
    } else {
        ::unsetenv("PATH");
    }
    (void)h;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[2], 2);
    // The tool holds its three streams and nothing of the keeper's.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, strings.back(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(rc);
    const int status_fd = fds[3];
    nfds = 3;  // the status pipe stays, with the tool
    close_fds();
    // Opened while the child is unreaped: the descriptor is of this child.
    int pidfd = open_pidfd(pid);
    if (pidfd < 0) {
        int error = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return send_outcome(status_fd, Outcome{error, 0, k.spawns, 0});
    }
    k.tools.push_back({pid, pidfd, status_fd});
}

void drop(Temporary& t) {
    if (t.own_dirfd) ::close(t.dirfd);
}

// Keeps a folder homes are made in (its descriptor came with the request);
// its number, which announcements name: they carry no descriptor, so none
// can be lost on the way for want of a free slot here.
void serve_base(Keeper& k, int* fds, int nfds) {
    if (nfds != 1) {
        for (int i = 0; i < nfds; ++i) ::close(fds[i]);
        return reply(k, nfds == 0 ? EMFILE : EINVAL, 0);
    }
    k.bases.push_back(fds[0]);
    reply(k, 0, static_cast<int>(k.bases.size() - 1));
}

// Records a directory golden_vell is about to make itself in base h.pid:
// "path\0name". Sent one way, before it exists.
void serve_intend(Keeper& k, const Header& h, const std::string& payload) {
    std::size_t split = payload.find('\0');
    if (split == std::string::npos || h.pid < 0 ||
        static_cast<std::size_t>(h.pid) >= k.bases.size()) {
        return;
    }
    const std::string path = payload.substr(0, split);
    if (auto it = k.temporaries.find(path); it != k.temporaries.end()) drop(it->second);
    k.temporaries[path] =
        Temporary{k.bases[static_cast<std::size_t>(h.pid)], payload.substr(split + 1), true, false,
                  std::nullopt};
}

void serve_forget(Keeper& k, const std::string& payload) {
    if (auto it = k.temporaries.find(payload); it != k.temporaries.end()) {
        drop(it->second);
        k.temporaries.erase(it);
    }
}

// One request from the socket. False at its end or on an error;
// interrupted: a signal came first.
bool read_request(Keeper& k, Header& h, std::string& payload, int* fds, int* nfds,
                  bool* interrupted) {
    if (!recv_all(k.sock, &h, sizeof h, fds, 4, nfds, interrupted)) return false;
    payload.assign(h.size, '\0');
    return h.size == 0 || recv_all(k.sock, payload.data(), h.size, nullptr, 0, nullptr);
}

[[noreturn]] void finish(Keeper& k) {
    // What golden_vell wrote before it went is read first: a temporary it
    // announced may exist.
    for (;;) {
        pollfd fd{k.sock, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0 || (fd.revents & POLLIN) == 0) break;
        Header h{};
        std::string payload;
        int fds[4];
        int nfds = 0;
        if (!read_request(k, h, payload, fds, &nfds, nullptr)) break;
        if (h.op == Op::Intend) serve_intend(k, h, payload);
        if (h.op == Op::Forget) serve_forget(k, payload);
        for (int i = 0; i < nfds; ++i) ::close(fds[i]);
    }
    end_descendants(k, true);
    for (auto& [path, t] : k.temporaries) remove_temporary(t);
    ::_exit(0);
}

[[noreturn]] void become_keeper(Keeper& k, int sock);

// Makes a temporary in the directory golden_vell sent, recorded before
// golden_vell even hears of it: "path\0name".
void serve_make(Keeper& k, const Header& h, const std::string& payload, int* fds, int nfds) {
    std::size_t split = payload.find('\0');
    if (nfds != 1 || split == std::string::npos) {
        for (int i = 0; i < nfds; ++i) ::close(fds[i]);
        return reply(k, EINVAL, 0);
    }
    const int dirfd = fds[0];
    const std::string path = payload.substr(0, split), name = payload.substr(split + 1);
    int fd = -1;
    if (h.op == Op::MakeDir) {
        if (::mkdirat(dirfd, name.c_str(), 0700) != 0) fd = -2;
    } else {
        // Never through a name that exists, nor a link.
        fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
        if (fd < 0) fd = -2;
    }
    if (fd == -2) {
        int error = errno;
        ::close(dirfd);
        return reply(k, error, 0);
    }
    if (auto it = k.temporaries.find(path); it != k.temporaries.end()) drop(it->second);
    k.temporaries[path] = Temporary{dirfd, name, h.op == Op::MakeDir, true, std::nullopt};
    reply(k, 0, 0, fd);
    if (fd >= 0) ::close(fd);
}

// Records a file golden_vell made in the directory it sent, with the file
// itself to know it by: "path\0name", the directory and the file.
void serve_watch(Keeper& k, const std::string& payload, int* fds, int nfds) {
    std::size_t split = payload.find('\0');
    struct stat st {};
    if (nfds != 2 || split == std::string::npos || ::fstat(fds[1], &st) != 0) {
        for (int i = 0; i < nfds; ++i) ::close(fds[i]);
        return;
    }
    ::close(fds[1]);
    k.temporaries[payload.substr(0, split)] =
        Temporary{fds[0], payload.substr(split + 1), false, true,
                  std::pair{st.st_dev, st.st_ino}};
}

// The main keeper forks a slot keeper (it has one thread: a fork is safe
// at any time); golden_vell's end of its socket, or -errno.
int make_slot(Keeper& k) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -errno;
    const pid_t me = ::getpid();
    pid_t slot = ::fork();
    if (slot == 0) {
        for (int fd : k.ready) ::close(fd);
        Keeper s;
        s.parent = me;
        become_keeper(s, sv[1]);
    }
    ::close(sv[1]);
    if (slot < 0) {
        int error = errno;
        ::close(sv[0]);
        return -error;
    }
    k.slot_keepers.push_back(slot);
    return sv[0];
}

// Hands golden_vell a slot keeper: one made ahead, else a new one.
void serve_new_slot(Keeper& k) {
    if (k.closed) return reply(k, EINTR, 0);
    int fd;
    if (!k.ready.empty()) {
        fd = k.ready.front();
        k.ready.erase(k.ready.begin());
    } else {
        fd = make_slot(k);
    }
    if (fd < 0) return reply(k, -fd, 0);
    reply(k, 0, 0, fd);
    ::close(fd);
}

[[noreturn]] void serve(Keeper& k) {
    // Made while golden_vell is still starting, so that its tests find them.
    for (unsigned i = 0; i < k.prefork; ++i) {
        int fd = make_slot(k);
        if (fd >= 0) k.ready.push_back(fd);
    }
    std::vector<pollfd> watched;
    for (;;) {
        // The socket, and each running tool's exit.
        watched.assign(1, pollfd{k.sock, POLLIN, 0});
        for (const Keeper::Tool& tool : k.tools) watched.push_back({tool.pidfd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR && g_parent_signal) {
                if (::getppid() != k.parent) finish(k);
                g_parent_signal = 0;
            }
            continue;
        }
        for (std::size_t i = watched.size(); i-- > 1;) {
            if (watched[i].revents == 0) continue;
            const pid_t pid = k.tools[i - 1].pid;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) tool_reaped(k, pid, status);
        }
        if (watched[0].revents == 0) continue;
        Header h{};
        int fds[4];
        int nfds = 0;
        bool interrupted = false;
        std::string payload;
        if (!read_request(k, h, payload, fds, &nfds, &interrupted)) {
            // A signal: the parent may have died (PR_SET_PDEATHSIG).
            if (interrupted && !g_parent_signal) continue;
            if (interrupted && ::getppid() == k.parent) {
                g_parent_signal = 0;
                continue;
            }
            finish(k);
        }
        switch (h.op) {
            case Op::Spawn: serve_spawn(k, h, payload, fds, nfds); break;
            case Op::NewSlot: serve_new_slot(k); break;
            case Op::End: {
                if (h.flags & kFinal) k.closed = true;
                int ended = end_descendants(k, false);
                reply(k, 0, ended);
                break;
            }
            case Op::MakeFile:
            case Op::MakeDir: serve_make(k, h, payload, fds, nfds); break;
            case Op::Base: serve_base(k, fds, nfds); break;
            case Op::Intend: serve_intend(k, h, payload); break;
            case Op::Forget: serve_forget(k, payload); break;
            case Op::Watch: serve_watch(k, payload, fds, nfds); break;
            case Op::Remove: {
                // golden_vell could not (out of descriptors): removed here.
                auto it = k.temporaries.find(payload);
                int error = it == k.temporaries.end() ? ENOENT : remove_temporary(it->second);
                if (error == 0) {
                    drop(it->second);
                    k.temporaries.erase(it);
                }
                reply(k, error, 0);
                break;
            }
            default:
                for (int i = 0; i < nfds; ++i) ::close(fds[i]);
                break;
        }
    }
}

// What every keeper is: a subreaper with its socket on 3, nothing else
// open, deaf to the signals golden_vell itself handles, and told when its
// parent dies.
[[noreturn]] void become_keeper(Keeper& k, int sock) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    struct sigaction action {};
    action.sa_handler = on_parent_death;  // no SA_RESTART: a wait is cut short
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGHUP, &action, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGHUP, 0, 0, 0);
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) std::signal(signal, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (sock != 3) {
        ::dup2(sock, 3);
    } else {
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
    }
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) {
        if (null >= 0) ::dup2(null, fd);
    }
    ::syscall(SYS_close_range, 4u, ~0u, 0u);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    k.sock = 3;
    if (::getppid() != k.parent) finish(k);  // died before the signal was set
    serve(k);
}

// ================================================================ golden_vell's side

struct Link {
    int fd = -1;
    std::mutex mutex;
    // Spawns sent (under the mutex), and how many of the first of them are
    // known to have left nothing: ended by an end, or reported with no child
    // left. When the two are equal there is nothing to end.
    std::atomic<uint32_t> spawns{0};
    std::atomic<uint32_t> settled{0};
    bool idle() const { return settled.load() == spawns.load(); }
    void settle(uint32_t upto) {
        uint32_t now = settled.load();
        while (now < upto && !settled.compare_exchange_weak(now, upto)) {
        }
    }
};

std::atomic<bool> g_running{false};
Link* g_links = nullptr;  // [0] the main keeper, [1 + i] slot i; never freed
unsigned g_link_count = 0;
pid_t g_main_keeper = -1;
int g_main_keeper_fd = -1;  // its pidfd
std::mutex g_pool;
std::vector<int> g_free_slots;
unsigned g_made = 0;     // slot keepers made so far (links 1 to g_made)
bool g_closing = false;  // the run is ending: no more are made
thread_local int t_slot = -1;
// The folders the main keeper holds for homes (serve_base): the same
// directory as one of them is named by its number.
struct Base {
    dev_t dev;
    ino_t ino;
    int number;
};
std::mutex g_bases_mutex;
std::vector<Base> g_bases;

Link& thread_link() { return g_links[t_slot + 1]; }

Error broken() { return os_error(EPIPE); }

// One request and its reply, the reply's descriptor (if any) to *fd.
Result<Reply> request(Link& link, Header h, const std::string& payload, const int* fds, int nfds,
                      int* fd = nullptr) {
    std::lock_guard<std::mutex> lock(link.mutex);
    h.size = static_cast<uint32_t>(payload.size());
    std::string message(reinterpret_cast<const char*>(&h), sizeof h);
    message += payload;
    if (!send_all(link.fd, message.data(), message.size(), fds, nfds)) return broken();
    Reply r{};
    int got[1];
    int ngot = 0;
    if (!recv_all(link.fd, &r, sizeof r, got, 1, &ngot)) return broken();
    if (fd) *fd = ngot > 0 ? got[0] : -1;
    else if (ngot > 0) ::close(got[0]);
    return r;
}

// A request with no reply; false when the keeper cannot have it.
bool notify(Link& link, Header h, const std::string& payload, const int* fds, int nfds) {
    std::lock_guard<std::mutex> lock(link.mutex);
    h.size = static_cast<uint32_t>(payload.size());
    std::string message(reinterpret_cast<const char*>(&h), sizeof h);
    message += payload;
    if (h.op == Op::Spawn) link.spawns.fetch_add(1);
    return send_all(link.fd, message.data(), message.size(), fds, nfds);
}

// Ends what the link's keeper holds, unless nothing can be left (final:
// in any case, and the keeper starts nothing more).
void end_link(Link& link, bool final) {
    std::lock_guard<std::mutex> lock(link.mutex);
    const uint32_t sent = link.spawns.load();
    if (!final && link.settled.load() == sent) return;
    Header h{Op::End, 0, final ? kFinal : 0, 0};
    Reply r{};
    if (!send_all(link.fd, &h, sizeof h, nullptr, 0)) return;
    if (!recv_all(link.fd, &r, sizeof r, nullptr, 0, nullptr)) return;
    link.settle(sent);
}

bool kernel_has_what_keepers_need() {
    int fd = open_pidfd(::getpid());
    if (fd < 0) return false;
    ::close(fd);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(::getpid()));
    return ::access(path, R_OK) == 0;
}

}  // namespace

bool start(unsigned slots) {
    if (g_running || !kernel_has_what_keepers_need()) return false;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    const pid_t self = ::getpid();
    pid_t main = ::fork();
    if (main == 0) {
        Keeper k;
        k.parent = self;
        k.prefork = slots;
        become_keeper(k, sv[1]);
    }
    ::close(sv[1]);
    if (main < 0) {
        ::close(sv[0]);
        return false;
    }
    g_main_keeper = main;
    g_main_keeper_fd = open_pidfd(main);
    // Slot keepers are made as tests first need them.
    g_links = new Link[slots + 1];
    g_link_count = slots + 1;
    g_links[0].fd = sv[0];
    g_running = true;
    return true;
}

bool running() { return g_running.load(std::memory_order_acquire); }

int take_slot() {
    if (!running()) return -1;
    std::lock_guard<std::mutex> lock(g_pool);
    if (!g_free_slots.empty()) {
        int slot = g_free_slots.back();
        g_free_slots.pop_back();
        return slot;
    }
    if (g_closing || g_made + 1 >= g_link_count) return -1;
    int fd = -1;
    Result<Reply> r = request(g_links[0], Header{Op::NewSlot, 0, 0, 0}, "", nullptr, 0, &fd);
    if (!r || r->error != 0 || fd < 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    g_links[++g_made].fd = fd;
    return static_cast<int>(g_made - 1);
}

void give_back_slot(int slot) {
    if (slot < 0) return;
    end_link(g_links[slot + 1], false);
    std::lock_guard<std::mutex> lock(g_pool);
    g_free_slots.push_back(slot);
}

void set_thread_slot(int slot) { t_slot = slot; }
int thread_slot() { return t_slot; }

Result<void> spawn(const Spawn& s) {
    std::size_t argc = 0, envc = 0;
    while (s.argv[argc]) ++argc;
    while (s.envp[envc]) ++envc;
    const char* path = std::getenv("PATH");
    uint32_t counts[3] = {static_cast<uint32_t>(argc), static_cast<uint32_t>(envc),
                          path ? 1u : 0u};
    std::string payload(reinterpret_cast<const char*>(counts), sizeof counts);
    for (std::size_t i = 0; i < argc; ++i) payload.append(s.argv[i]).push_back('\0');
    for (std::size_t i = 0; i < envc; ++i) payload.append(s.envp[i]).push_back('\0');
    if (path) payload.append(path).push_back('\0');
    payload.append(s.program).push_back('\0');
    if (!notify(thread_link(), Header{Op::Spawn, 0, 0, 0}, payload, s.fds, 4)) return broken();
    return {};
}

Result<int> read_status(int fd) {
    Outcome o{};
    std::size_t got = 0;
    while (got < sizeof o) {
        ssize_t n = ::read(fd, reinterpret_cast<char*>(&o) + got, sizeof o - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return os_error(n < 0 ? errno : EPIPE);  // the keeper is gone
        got += static_cast<std::size_t>(n);
    }
    if (o.error != 0) return os_error(o.error);
    if (o.empty) thread_link().settle(o.spawns);
    return o.status;
}

void end_thread_processes() {
    if (!running()) return;
    end_link(thread_link(), false);
}

int make_temporary(const std::string& path, bool is_dir, int* fd) {
    *fd = -1;
    std::size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return errno;
    int rc = make_temporary_in(dirfd, path, name, is_dir, fd);
    ::close(dirfd);
    return rc;
}

namespace {
// The main keeper's number for the folder dirfd names, given it the first
// time (one round trip per folder, not per home); -errno.
int base_number(int dirfd) {
    struct stat st {};
    if (::fstat(dirfd, &st) != 0) return -errno;
    std::lock_guard<std::mutex> lock(g_bases_mutex);
    for (const Base& b : g_bases) {
        // The keeper holds that folder open: its number is not reused.
        if (b.dev == st.st_dev && b.ino == st.st_ino) return b.number;
    }
    Result<Reply> r = request(g_links[0], Header{Op::Base, 0, 0, 0}, "", &dirfd, 1);
    if (!r) return -EPIPE;
    if (r->error != 0) return -r->error;
    g_bases.push_back({st.st_dev, st.st_ino, r->value});
    return r->value;
}
}  // namespace

int make_temporary_in(int dirfd, const std::string& path, const std::string& name, bool is_dir,
                      int* fd) {
    *fd = -1;
    if (!running()) {
        if (is_dir) return ::mkdirat(dirfd, name.c_str(), 0700) == 0 ? 0 : errno;
        *fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0666);
        return *fd >= 0 ? 0 : errno;
    }
    std::string payload = path;
    payload.push_back('\0');
    payload += name;
    if (is_dir) {
        // Announced before it exists (the keeper reads all golden_vell sent
        // before it died), then made here: no round trip. A name that was
        // taken is forgotten, and the keeper never removes what is not ours.
        int base = base_number(dirfd);
        if (base < 0) return -base;
        if (!notify(g_links[0], Header{Op::Intend, base, 0, 0}, payload, nullptr, 0)) return EPIPE;
        if (::mkdirat(dirfd, name.c_str(), 0700) == 0) return 0;
        int error = errno;
        forget_temporary(path);
        return error;
    }
    // The keeper gets a copy of the folder's descriptor; ours stays ours.
    Result<Reply> r = request(g_links[0], Header{is_dir ? Op::MakeDir : Op::MakeFile, 0, 0, 0},
                              payload, &dirfd, 1, fd);
    if (!r) return EPIPE;
    if (r->error != 0 && *fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
    return r->error;
}

void watch_made(int dirfd, const std::string& path, const std::string& name, int fd) {
    if (!running()) return;
    std::string payload = path;
    payload.push_back('\0');
    payload += name;
    const int fds[2] = {dirfd, fd};
    notify(g_links[0], Header{Op::Watch, 0, 0, 0}, payload, fds, 2);
}

int remove_temporary(const std::string& path) {
    if (!running()) return ENOENT;
    Result<Reply> r = request(g_links[0], Header{Op::Remove, 0, 0, 0}, path, nullptr, 0);
    return r ? r->error : EPIPE;
}

void forget_temporary(const std::string& path) {
    if (!running()) return;
    notify(g_links[0], Header{Op::Forget, 0, 0, 0}, path, nullptr, 0);
}

void end_all() {
    if (!running()) return;
    unsigned made;
    std::vector<int> free_slots;
    {
        std::lock_guard<std::mutex> lock(g_pool);
        g_closing = true;
        made = g_made;
        free_slots = g_free_slots;
    }
    // Slots first: what their keepers end is theirs alone. A free slot that
    // started nothing since its last end holds nothing, and no test can
    // take it any more.
    for (unsigned i = made + 1; i-- > 0;) {
        const bool idle = i > 0 && g_links[i].idle() &&
                          std::find(free_slots.begin(), free_slots.end(),
                                    static_cast<int>(i - 1)) != free_slots.end();
        if (!idle) end_link(g_links[i], true);
    }
}

void stop() {
    if (!running()) return;
    // Shut, not closed: a thread still using a link gets an error, never
    // another descriptor that took the number.
    unsigned made;
    {
        std::lock_guard<std::mutex> lock(g_pool);
        g_closing = true;
        made = g_made;
    }
    // Every tool is ended by now (end_all waits for each end); the keepers
    // are waited for all the same, so that none outlives golden_vell and
    // what they and the tools cost is counted as golden_vell's children's.
    for (unsigned i = 0; i <= made; ++i) ::shutdown(g_links[i].fd, SHUT_RDWR);
    if (g_main_keeper_fd >= 0) {
        pollfd fd{g_main_keeper_fd, POLLIN, 0};
        while (::poll(&fd, 1, 2000) < 0 && errno == EINTR) {
        }
    }
    ::waitpid(g_main_keeper, nullptr, WNOHANG);
}

}  // namespace runner::platform::keeper

namespace runner::platform::temporaries {

// Made by the main keeper, which knew of it first (make_temporary).
void watch(const std::string&, bool) {}
void unwatch(const std::string& path) { keeper::forget_temporary(path); }
bool remove_elsewhere(const std::string& path) { return keeper::remove_temporary(path) == 0; }

}  // namespace runner::platform::temporaries
