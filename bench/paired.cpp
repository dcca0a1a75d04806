// Runs commands round by round, interleaved (the order rotating each round),
// and prints for each its wall time, CPU time and peak resident memory, with
// the ratio to its floor: another command of the same run. A noisy moment
// of a shared machine then falls on every command alike.
//
//   paired [--rounds N] [--warmup N] [--out pipe|null]
//          -n LABEL [-e NAME=VALUE]... [-x STATUS] [-r FLOOR] [-m BYTES] COMMAND [ARG...]
//          -n LABEL ...
//
// Each -n starts a command; -e sets a variable for it, -x is the exit status
// it must end with (default 0: a run that ends otherwise stops the
// measurement), -r names a command it is divided by (repeatable; default:
// the last one), -m is what the command must hold in memory besides the text it
// writes: its peak RSS is then also shown over BYTES + its output's size. COMMAND is searched on
// PATH. Standard output goes into a pipe this program drains and counts (--out pipe, the default)
// or to /dev/null; standard error to /dev/null.
//
// Wall time is taken from just before the start to the end of the wait;
// CPU time and peak RSS come from the child's own rusage (wait4), so they
// count the command and what it waited for, never this program. Every
// figure printed is a median over the rounds (p25 and p75 for wall time).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string label;
    std::vector<std::string> argv;
    std::vector<std::string> env;  // NAME=VALUE added or replacing
    int status = 0;
    std::vector<std::string> floors;
    double held = -1;  // bytes it must hold besides its output; < 0: not asked
};

struct Sample {
    double wall_ms, cpu_ms, rss_mib;
    unsigned long long out_bytes;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(
        stderr,
        "paired: %s\nusage: paired [--rounds N] [--warmup N] [--out pipe|null] "
        "-n LABEL [-e NAME=VALUE]... [-x STATUS] [-r FLOOR] [-m BYTES] COMMAND [ARG...] ...\n",
        why);
    std::exit(2);
}

std::vector<std::string> environment(const Command& c) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& v : c.env) replaced = replaced || v.substr(0, v.find('=')) == name;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), c.env.begin(), c.env.end());
    return env;
}

double ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

Sample run(const Command& c, bool pipe_out) {
    std::vector<std::string> env_text = environment(c);
    std::vector<char*> argv, envp;
    for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int out[2] = {-1, -1};
    if (pipe_out && ::pipe2(out, O_CLOEXEC) != 0) std::perror("pipe2"), std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_out ? out[1] : null_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 2);

    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "paired: cannot start %s: %s\n", argv[0], std::strerror(rc));
        std::exit(2);
    }
    unsigned long long bytes = 0;
    if (pipe_out) {
        ::close(out[1]);
        static char chunk[1 << 16];
        for (;;) {
            ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n > 0) bytes += static_cast<unsigned long long>(n);
            else if (n == 0 || errno != EINTR) break;
        }
        ::close(out[0]);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    ::close(null_fd);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != c.status) {
        std::fprintf(stderr,
                     "paired: %s ended with status %d (signal %d), expected %d: no figures\n",
                     c.label.c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                     WIFSIGNALED(status) ? WTERMSIG(status) : 0, c.status);
        std::exit(2);
    }
    return {wall.count(), ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_maxrss / 1024.0, bytes};
}

double quantile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    double i = p * static_cast<double>(v.size() - 1);
    size_t lo = static_cast<size_t>(i);
    size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (i - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 30, warmup = 2;
    bool pipe_out = true;
    std::vector<Command> commands;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&] {
            if (i + 1 >= argc) usage(("missing value after " + a).c_str());
            return std::string(argv[++i]);
        };
        if (a == "-n") {
            commands.push_back({value(), {}, {}, 0, {}, -1});
            continue;
        }
        if (commands.empty()) {
            if (a == "--rounds") rounds = std::atoi(value().c_str());
            else if (a == "--warmup") warmup = std::atoi(value().c_str());
            else if (a == "--out") pipe_out = value() != "null";
            else usage(("unexpected " + a).c_str());
            continue;
        }
        Command& c = commands.back();
        if (!c.argv.empty()) c.argv.push_back(a);  // the command's own arguments
        else if (a == "-e") c.env.push_back(value());
        else if (a == "-x") c.status = std::atoi(value().c_str());
        else if (a == "-r") c.floors.push_back(value());
        else if (a == "-m") c.held = std::atof(value().c_str());
        else c.argv.push_back(a);
    }
    if (commands.empty() || rounds < 1) usage("nothing to run");
    for (auto& c : commands) {
        if (c.argv.empty()) usage(("no command for " + c.label).c_str());
        if (c.floors.empty()) c.floors.push_back(commands.back().label);
    }
    std::map<std::string, size_t> index;
    for (size_t k = 0; k < commands.size(); ++k) index[commands[k].label] = k;
    for (auto& c : commands) {
        for (const auto& f : c.floors) {
            if (!index.count(f)) usage(("unknown floor " + f).c_str());
        }
    }

    const size_t count = commands.size();
    for (int w = 0; w < warmup; ++w) {
        for (const auto& c : commands) run(c, pipe_out);
    }
    std::vector<std::vector<Sample>> samples(count);
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < count; ++k) {
            size_t v = (static_cast<size_t>(r) + k) % count;
            samples[v].push_back(run(commands[v], pipe_out));
        }
    }

    auto column = [&](size_t k, double Sample::*field) {
        std::vector<double> v;
        for (const auto& s : samples[k]) v.push_back(s.*field);
        return v;
    };
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("%d interleaved rounds; load average %.2f %.2f %.2f\n", rounds, load[0], load[1],
                load[2]);
    std::printf("%-34s %9s %8s %8s %9s %9s %10s\n", "command", "wall ms", "p25", "p75", "cpu ms",
                "peak MiB", "out MiB");
    for (size_t k = 0; k < count; ++k) {
        auto wall = column(k, &Sample::wall_ms);
        auto rss = column(k, &Sample::rss_mib);
        std::printf("%-34s %9.2f %8.2f %8.2f %9.2f %9.1f %10.1f\n", commands[k].label.c_str(),
                    quantile(wall, 0.5), quantile(wall, 0.25), quantile(wall, 0.75),
                    quantile(column(k, &Sample::cpu_ms), 0.5), quantile(rss, 0.5),
                    static_cast<double>(samples[k].back().out_bytes) / (1 << 20));
    }
    std::printf("ratios to the floor (wall: ratio of medians / median of per-round ratios):\n");
    for (size_t k = 0; k < count; ++k) {
        for (const auto& floor : commands[k].floors) {
            size_t f = index[floor];
            if (f == k) continue;
            std::vector<double> per_round;
            for (size_t r = 0; r < samples[k].size(); ++r) {
                per_round.push_back(samples[k][r].wall_ms / samples[f][r].wall_ms);
            }
            std::printf("  %-32s / %-28s %6.3fx / %6.3fx\n", commands[k].label.c_str(),
                        commands[f].label.c_str(),
                        quantile(column(k, &Sample::wall_ms), 0.5) /
                            quantile(column(f, &Sample::wall_ms), 0.5),
                        quantile(per_round, 0.5));
        }
    }
    for (size_t k = 0; k < count; ++k) {
        const Command& c = commands[k];
        if (c.held < 0) continue;
        auto rss = column(k, &Sample::rss_mib);
        double peak = quantile(rss, 0.5) * (1 << 20);
        double held = c.held + static_cast<double>(samples[k].back().out_bytes);
        std::printf(
            "  %-32s peak RSS %.1f MiB (median) / %.1f MiB held (%.1f + its output) = %.3fx\n",
            c.label.c_str(), peak / (1 << 20), held / (1 << 20), c.held / (1 << 20), peak / held);
    }
    return 0;
}
