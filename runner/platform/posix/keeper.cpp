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
namespace {

enum class Op : uint32_t { Spawn = 1, Wait, End, Forget, NewSlot, MakeFile, MakeDir, Watch, Remove };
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

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return static_cast<int>(fd);
#endif
    (void)pid;
    return -1;
}

// ================================================================ keeper

volatile sig_atomic_t g_parent_signal = 0;
void on_parent_death(int) { g_parent_signal = 1; }

struct Temporary {
    int dirfd;
    std::string name;
    bool is_dir;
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

// A tool has been reaped: golden_vell reads its status from the pipe.
void tool_reaped(Keeper& k, pid_t pid, int status) {
    for (auto it = k.tools.begin(); it != k.tools.end(); ++it) {
        if (it->pid != pid) continue;
        (void)!::write(it->status_fd, &status, sizeof status);
        ::close(it->status_fd);
        ::close(it->pidfd);
        k.tools.erase(it);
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
        // Of any depth, with two descriptors at most.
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
    auto close_fds = [&] {
        for (int i = 0; i < nfds; ++i) ::close(fds[i]);
    };
    uint32_t counts[3];
    if (nfds != 4 || payload.size() < sizeof counts) {
        close_fds();
        return reply(k, EINVAL, 0);
    }
    std::memcpy(counts, payload.data(), sizeof counts);
    std::vector<char*> strings;
    for (std::size_t at = sizeof counts; at < payload.size();) {
        strings.push_back(payload.data() + at);
        at += std::strlen(payload.data() + at) + 1;
    }
    const std::size_t argc = counts[0], envc = counts[1], has_path = counts[2];
    if (k.closed || strings.size() != argc + envc + has_path + 1) {
        close_fds();
        return reply(k, k.closed ? EINTR : EINVAL, 0);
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
    const int status_fd = fds[3];
    nfds = 3;  // the status pipe stays, with the tool
    close_fds();
    if (rc != 0) {
        ::close(status_fd);
        return reply(k, rc, 0);
    }
    // Opened while the child is unreaped: the descriptor is of this child.
    int pidfd = open_pidfd(pid);
    if (pidfd < 0) {
        int error = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(status_fd);
        return reply(k, error, 0);
    }
    k.tools.push_back({pid, pidfd, status_fd});
    reply(k, 0, pid);
}

[[noreturn]] void finish(Keeper& k) {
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
    k.temporaries[path] = Temporary{dirfd, name, h.op == Op::MakeDir, std::nullopt};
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
        Temporary{fds[0], payload.substr(split + 1), false, std::pair{st.st_dev, st.st_ino}};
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
        if (!recv_all(k.sock, &h, sizeof h, fds, 4, &nfds, &interrupted)) {
            // A signal: the parent may have died (PR_SET_PDEATHSIG).
            if (interrupted && !g_parent_signal) continue;
            if (interrupted && ::getppid() == k.parent) {
                g_parent_signal = 0;
                continue;
            }
            finish(k);
        }
        std::string payload(h.size, '\0');
        if (h.size > 0 && !recv_all(k.sock, payload.data(), h.size, nullptr, 0, nullptr)) {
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
            case Op::Watch: serve_watch(k, payload, fds, nfds); break;
            case Op::Remove: {
                // golden_vell could not (out of descriptors): removed here.
                auto it = k.temporaries.find(payload);
                int error = it == k.temporaries.end() ? ENOENT : remove_temporary(it->second);
                if (error == 0) {
                    ::close(it->second.dirfd);
                    k.temporaries.erase(it);
                }
                reply(k, error, 0);
                break;
            }
            case Op::Forget: {
                if (auto it = k.temporaries.find(payload); it != k.temporaries.end()) {
                    ::close(it->second.dirfd);
                    k.temporaries.erase(it);
                }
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
    // A tool was started from it since it last ended everything: with
    // none, there is nothing to end (an end leaves nothing).
    std::atomic<bool> started{false};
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

void notify(Link& link, Header h, const std::string& payload, const int* fds, int nfds) {
    std::lock_guard<std::mutex> lock(link.mutex);
    h.size = static_cast<uint32_t>(payload.size());
    std::string message(reinterpret_cast<const char*>(&h), sizeof h);
    message += payload;
    (void)send_all(link.fd, message.data(), message.size(), fds, nfds);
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
    Link& link = g_links[slot + 1];
    if (link.started.exchange(false)) (void)request(link, Header{Op::End, 0, 0, 0}, "", nullptr, 0);
    std::lock_guard<std::mutex> lock(g_pool);
    g_free_slots.push_back(slot);
}

void set_thread_slot(int slot) { t_slot = slot; }
int thread_slot() { return t_slot; }

Result<pid_t> spawn(const Spawn& s) {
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
    thread_link().started = true;
    Result<Reply> r = request(thread_link(), Header{Op::Spawn, 0, 0, 0}, payload, s.fds, 4);
    if (!r) return r.error();
    if (r->error != 0) return os_error(r->error);
    return static_cast<pid_t>(r->value);
}

Result<int> read_status(int fd) {
    int status = 0;
    std::size_t got = 0;
    while (got < sizeof status) {
        ssize_t n = ::read(fd, reinterpret_cast<char*>(&status) + got, sizeof status - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return os_error(n < 0 ? errno : EPIPE);  // the keeper is gone
        got += static_cast<std::size_t>(n);
    }
    return status;
}

void end_thread_processes() {
    if (!running()) return;
    Link& link = thread_link();
    if (link.started.exchange(false)) (void)request(link, Header{Op::End, 0, 0, 0}, "", nullptr, 0);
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
        const bool idle = i > 0 && !g_links[i].started &&
                          std::find(free_slots.begin(), free_slots.end(),
                                    static_cast<int>(i - 1)) != free_slots.end();
        if (!idle) (void)request(g_links[i], Header{Op::End, 0, kFinal, 0}, "", nullptr, 0);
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
