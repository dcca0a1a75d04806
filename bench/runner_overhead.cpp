// What the runner costs per test: ten thousand tests that return 0 at once,
// run through runner::run_main with the report going to /dev/null, in the
// pretty and terse styles on 1 and 2 threads. Since the runner gives every
// test a thread of its own, the cost of creating and joining a thread is
// measured in the same run and each figure is also given as a ratio to it.
//
//   runner_overhead [--tests N] [--reps R]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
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

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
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

// ---- the machine's floor: a thread created and joined, as the runner does
// it (pthread with a 2 MiB stack), with 1 or 2 threads in flight.

void* empty_body(void*) { return nullptr; }

pthread_t start_thread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
    pthread_t t;
    if (pthread_create(&t, &attr, empty_body, nullptr) != 0) {
        std::fprintf(stderr, "runner_overhead: pthread_create failed\n");
        std::exit(2);
    }
    pthread_attr_destroy(&attr);
    return t;
}

// Microseconds per thread over `count` threads, `in_flight` at a time.
double thread_floor_us(size_t count, size_t in_flight) {
    auto start = Clock::now();
    std::vector<pthread_t> ring;
    for (size_t i = 0; i < in_flight && i < count; ++i) ring.push_back(start_thread());
    for (size_t i = in_flight, k = 0; k < count; ++k) {
        pthread_join(ring[k % in_flight], nullptr);
        if (i < count) ring[k % in_flight] = start_thread(), ++i;
    }
    return seconds_since(start) * 1e6 / static_cast<double>(count);
}

// ---- the runner

double run_main_seconds(const Table& table, std::vector<std::string> args) {
    auto start = Clock::now();
    int status = runner::run_main(table.tests, args);
    double s = seconds_since(start);
    if (status != 0) {
        std::fprintf(stderr, "runner_overhead: run_main returned %d\n", status);
        std::exit(2);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = 10000;
    int reps = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--tests") count = std::strtoul(argv[i + 1], nullptr, 10);
        else if (a == "--reps") reps = std::atoi(argv[i + 1]);
    }
    if (count == 0 || reps < 1 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: runner_overhead [--tests N] [--reps R]\n");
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
    FILE* figures = fdopen(report, "w");

    Table table = make_table(count);
    Table empty;
    struct Config {
        const char* format;
        int threads;
    };
    const Config configs[] = {{"pretty", 1}, {"terse", 1}, {"pretty", 2}, {"terse", 2}};
    auto args_for = [](const Config& c) {
        return std::vector<std::string>{"runner_overhead", "--format", c.format, "--test-threads",
                                        std::to_string(c.threads)};
    };

    // One warm-up pass of everything, then the repetitions interleaved so a
    // noisy moment on the shared machine spreads over all the figures.
    (void)run_main_seconds(table, args_for(configs[0]));
    (void)thread_floor_us(count, 1);
    std::vector<double> floor1, floor2, fixed;
    std::vector<std::vector<double>> per_test(std::size(configs));
    for (int r = 0; r < reps; ++r) {
        floor1.push_back(thread_floor_us(count, 1));
        floor2.push_back(thread_floor_us(count, 2));
        fixed.push_back(run_main_seconds(empty, args_for(configs[0])) * 1e6);
        for (size_t c = 0; c < std::size(configs); ++c) {
            double s = run_main_seconds(table, args_for(configs[c]));
            per_test[c].push_back(s * 1e6 / static_cast<double>(count));
        }
    }

    Stats f1 = stats(floor1), f2 = stats(floor2), fx = stats(fixed);
    std::fprintf(figures, "runner overhead: %zu trivial tests per run, %d runs each, report to /dev/null\n",
                 count, reps);
    std::fprintf(figures, "machine floor, thread create + join (2 MiB stack), per thread:\n");
    std::fprintf(figures, "  1 in flight  %7.2f µs  (min %.2f, max %.2f)\n", f1.median, f1.min, f1.max);
    std::fprintf(figures, "  2 in flight  %7.2f µs  (min %.2f, max %.2f)\n", f2.median, f2.min, f2.max);
    std::fprintf(figures, "run_main over an empty table: %.0f µs (min %.0f, max %.0f)\n", fx.median,
                 fx.min, fx.max);
    std::fprintf(figures, "%-7s %-8s %-30s %s\n", "format", "threads", "per test, median (min..max)",
                 "ratio to thread floor");
    for (size_t c = 0; c < std::size(configs); ++c) {
        Stats s = stats(per_test[c]);
        double floor = configs[c].threads == 1 ? f1.median : f2.median;
        char cell[64];
        std::snprintf(cell, sizeof cell, "%6.2f µs (%.2f..%.2f)", s.median, s.min, s.max);
        std::fprintf(figures, "%-7s %-8d %-31s %.2fx\n", configs[c].format, configs[c].threads, cell,
                     s.median / floor);
    }
    std::fprintf(figures, "target: under 20 µs per test, or near the thread floor where that is higher\n");
    std::fclose(figures);
    return 0;
}
