// What the runner costs per test: ten thousand tests that return 0 at once,
// run through runner::run_main with the report going to /dev/null, in the
// pretty and terse styles on 1 and 2 threads. Since the runner gives every
// test a thread of its own, the cost of creating and joining a thread is
// measured in the same run and each figure is also given as a ratio to it.
//
//   runner_overhead [--tests N] [--reps R]
//   runner_overhead --only FORMAT THREADS [--tests N] [--reps R]
//     runs just that configuration, e.g. under a profiler; FORMAT `floor`
//     or `handoff` runs that floor with THREADS in flight instead
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "runner/execution/run.h"
#include "runner/test_descriptor.h"

namespace {

using Clock = std::chrono::steady_clock;

int trivial() { return 0; }

struct Table {
    std::vector<std::string> names;  // owns the text the descriptors view
    std::vector<runner::TestDescriptor> tests;
};

Table make_table(size_t count) {
    Table table;
    table.names.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "trivial_%06zu", i);
        table.names.emplace_back(name);
    }
    for (const std::string& name : table.names) {
        runner::TestDescriptor d;
        d.name = name;
        d.source_path = "bench/runner_overhead.cpp";
        d.start_line = 25;
        d.start_col = 5;
        d.end_line = 25;
        d.end_col = 12;
        d.kind = runner::TestKind::Unit;
        d.test_fn = trivial;
        table.tests.push_back(d);
    }
    return table;
}

// Wall and CPU time (all threads of this process) per unit of work, in µs.
struct Sample {
    double wall, cpu;
};

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class F>
Sample measure(size_t units, F&& work) {
    auto wall0 = Clock::now();
    double cpu0 = cpu_seconds();
    work();
    double cpu = cpu_seconds() - cpu0;
    double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    double n = static_cast<double>(units);
    return {wall * 1e6 / n, cpu * 1e6 / n};
}

struct Stats {
    double median, min, max;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

struct Series {
    std::vector<double> wall, cpu;
    void add(Sample s) { wall.push_back(s.wall), cpu.push_back(s.cpu); }
};

// ---- the machine's floor: a thread created and joined as the runner does
// it (pthread with a 2 MiB stack), with 1 or 2 threads in flight. The
// hand-off variant also passes a result back to the main thread through a
// mutex and condition variable before the join, as any thread-per-test
// runner must.

struct HandOff {
    std::mutex mutex;
    std::condition_variable ready;
    size_t done = 0;
};

void* empty_body(void*) { return nullptr; }

void* hand_off_body(void* arg) {
    auto* h = static_cast<HandOff*>(arg);
    {
        std::lock_guard<std::mutex> lock(h->mutex);
        ++h->done;
    }
    h->ready.notify_one();
    return nullptr;
}

pthread_t start_thread(void* (*body)(void*), void* arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
    pthread_t t;
    if (pthread_create(&t, &attr, body, arg) != 0) {
        std::fprintf(stderr, "runner_overhead: pthread_create failed\n");
        std::exit(2);
    }
    pthread_attr_destroy(&attr);
    return t;
}

// `count` threads, `in_flight` at a time, joined oldest first.
void thread_floor(size_t count, size_t in_flight, bool hand_off) {
    HandOff h;
    auto body = hand_off ? hand_off_body : empty_body;
    std::vector<pthread_t> ring;
    for (size_t i = 0; i < in_flight && i < count; ++i) ring.push_back(start_thread(body, &h));
    for (size_t i = ring.size(), k = 0; k < count; ++k) {
        if (hand_off) {
            std::unique_lock<std::mutex> lock(h.mutex);
            h.ready.wait(lock, [&] { return h.done > k; });
        }
        pthread_join(ring[k % in_flight], nullptr);
        if (i < count) ring[k % in_flight] = start_thread(body, &h), ++i;
    }
}

// ---- the runner

// run_main ends the process's life as a runner (it claims the end, so that
// a signal from then on changes nothing), so each call runs in a child of
// its own, forked from this single-threaded process. The child times its
// own call and sends the sample back through a pipe.
Sample run_main_checked(const Table& table, const std::vector<std::string>& args, size_t units) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("runner_overhead: pipe");
        std::exit(2);
    }
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("runner_overhead: fork");
        std::exit(2);
    }
    if (pid == 0) {
        close(fds[0]);
        int status = 0;
        Sample sample = measure(units, [&] { status = runner::run_main(table.tests, args); });
        if (write(fds[1], &sample, sizeof sample) != static_cast<ssize_t>(sizeof sample)) _exit(2);
        _exit(status);
    }
    close(fds[1]);
    Sample sample{};
    ssize_t got = read(fds[0], &sample, sizeof sample);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof sample) || !WIFEXITED(status) || WEXITSTATUS(status)) {
        std::fprintf(stderr, "runner_overhead: run_main ended with status %d\n", status);
        std::exit(2);
    }
    return sample;
}

void print_row(FILE* out, const char* label, const Series& s, const Series* floor) {
    Stats w = stats(s.wall), c = stats(s.cpu);
    char wall[64], cpu[64], ratio[64] = "";
    std::snprintf(wall, sizeof wall, "%7.2f (%.2f..%.2f)", w.median, w.min, w.max);
    std::snprintf(cpu, sizeof cpu, "%7.2f (%.2f..%.2f)", c.median, c.min, c.max);
    if (floor) {
        // Also the median of the ratios within each repetition: both ran
        // moments apart, so a slow spell of the machine cancels out.
        std::vector<double> paired;
        for (size_t i = 0; i < s.wall.size() && i < floor->wall.size(); ++i) {
            paired.push_back(s.wall[i] / floor->wall[i]);
        }
        std::snprintf(ratio, sizeof ratio, "%5.2fx  %5.2fx   %5.2fx",
                      w.median / stats(floor->wall).median, stats(paired).median,
                      c.median / stats(floor->cpu).median);
    }
    std::fprintf(out, "  %-28s %-24s %-24s %s\n", label, wall, cpu, ratio);
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = 10000;
    int reps = 5;
    std::string only_format;
    int only_threads = 0;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--tests" && i + 1 < argc) count = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--reps" && i + 1 < argc) reps = std::atoi(argv[++i]);
        else if (a == "--only" && i + 2 < argc)
            only_format = argv[++i], only_threads = std::atoi(argv[++i]);
        else usage = true;
    }
    if (usage || count == 0 || reps < 1 || (!only_format.empty() && only_threads < 1)) {
        std::fprintf(stderr,
                     "usage: runner_overhead [--tests N] [--reps R] [--only FORMAT THREADS]\n");
        return 2;
    }

    // The report goes to /dev/null; the figures go to the real standard output.
    int report = dup(1);
    int null_fd = open("/dev/null", O_WRONLY);
    if (report < 0 || null_fd < 0 || dup2(null_fd, 1) < 0) {
        std::perror("runner_overhead: redirecting standard output");
        return 2;
    }
    close(null_fd);
    FILE* out = fdopen(report, "w");

    Table table = make_table(count);
    Table empty;
    struct Config {
        std::string format;
        int threads;
    };
    auto args_for = [](const Config& c) {
        return std::vector<std::string>{"runner_overhead", "--format", c.format, "--test-threads",
                                        std::to_string(c.threads)};
    };
    auto runner_work = [&](const Config& c) {
        return run_main_checked(table, args_for(c), count);
    };

    std::fprintf(out,
                 "runner overhead: %zu trivial tests per run, %d runs each, report to /dev/null\n",
                 count, reps);
    std::fprintf(out, "load average: %s", [] {
        static char text[128] = "unknown\n";
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (!std::fgets(text, sizeof text, f)) std::snprintf(text, sizeof text, "unknown\n");
            std::fclose(f);
        }
        return text;
    }());
    std::fprintf(out,
                 "times in µs per test (floors: per thread); CPU is all threads of the process\n");
    std::fprintf(out, "  %-28s %-24s %-24s %s\n", "", "wall median (min..max)",
                 "CPU median (min..max)", "/ thread floor: wall, wall paired, CPU");

    if (!only_format.empty()) {
        Series s;
        for (int r = 0; r < reps; ++r) {
            if (only_format == "floor" || only_format == "handoff") {
                bool hand_off = only_format == "handoff";
                s.add(measure(count, [&] { thread_floor(count, only_threads, hand_off); }));
            } else {
                s.add(runner_work({only_format, only_threads}));
            }
        }
        std::string label = only_format + ", " + std::to_string(only_threads) + " thread(s)";
        print_row(out, label.c_str(), s, nullptr);
        std::fclose(out);
        return 0;
    }

    const Config configs[] = {{"pretty", 1}, {"terse", 1}, {"pretty", 2}, {"terse", 2}};
    // One warm-up pass, then the repetitions interleaved so a noisy moment
    // on the shared machine spreads over all the figures.
    (void)runner_work(configs[0]);
    thread_floor(count, 1, false);
    Series floor[2], hand_off[2], fixed;
    std::vector<Series> runs(std::size(configs));
    for (int r = 0; r < reps; ++r) {
        for (size_t t = 0; t < 2; ++t) {
            floor[t].add(measure(count, [&] { thread_floor(count, t + 1, false); }));
            hand_off[t].add(measure(count, [&] { thread_floor(count, t + 1, true); }));
        }
        fixed.add(run_main_checked(empty, args_for(configs[0]), 1));
        for (size_t c = 0; c < std::size(configs); ++c) runs[c].add(runner_work(configs[c]));
    }

    print_row(out, "floor: create + join, 1", floor[0], nullptr);
    print_row(out, "floor: create + join, 2", floor[1], nullptr);
    print_row(out, "  + result hand-off, 1", hand_off[0], &floor[0]);
    print_row(out, "  + result hand-off, 2", hand_off[1], &floor[1]);
    for (size_t c = 0; c < std::size(configs); ++c) {
        std::string label = "runner, " + configs[c].format + ", " +
                            std::to_string(configs[c].threads) +
                            (configs[c].threads == 1 ? " thread" : " threads");
        print_row(out, label.c_str(), runs[c], &floor[configs[c].threads - 1]);
    }
    print_row(out, "run_main, empty table (once)", fixed, nullptr);
    std::fprintf(
        out,
        "target: under 20 µs per test; where the thread floor is above that, the ratio to it\n");
    std::fclose(out);
    return 0;
}
