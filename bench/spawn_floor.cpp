// The floor under the golden suite: starts the same tool processes as the
// suite's tests (same arguments, same shell pipelines, same environment, a
// fresh private home with the settings file for each test), on the same
// number of concurrent workers, and does nothing else: no runner, no report,
// no judging. Both outputs are piped and drained, as any program that looks
// at them must. What to start comes from a plan bench/record_plan.sh
// recorded from the suite itself, so every test of the suite is in it.
//
//   spawn_floor --plan FILE [--workers N] [--tool PATH] [--thread-per-test] [--verify] [--times]
//
// --thread-per-test gives each test a new thread started by the main
// thread, which waits for its end before starting the next one: the shape
// of a thread-per-test runner with none of its other work, to tell the cost
// of that shape from the cost of the runner's own code.
//
// --verify compares each process's exit status with the one it had in the
// suite and prints what it saw; --times prints each test's own time on
// standard error (to set beside the suite's --report-time). The timed runs
// use neither.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Step {
    std::vector<std::string> argv;  // argv[0] "{}" is the tool; "{}" in a pipeline too
    int status;                     // the exit status it had in the suite
};

struct Job {
    std::vector<Step> steps;
};

// The plan's records (HOME, STATUS, ARGC, ARGV..., each ended by NUL),
// grouped by home into tests, in the order the suite started them.
std::vector<Job> read_plan(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> fields;
    for (std::string field; std::getline(file, field, '\0');) fields.push_back(std::move(field));
    std::vector<Job> jobs;
    std::vector<std::string> homes;
    for (size_t i = 0; i + 2 < fields.size();) {
        const std::string& home = fields[i];
        Step step{{}, std::atoi(fields[i + 1].c_str())};
        size_t argc = std::strtoul(fields[i + 2].c_str(), nullptr, 10);
        i += 3;
        if (argc == 0 || i + argc > fields.size()) break;
        step.argv.assign(fields.begin() + i, fields.begin() + i + argc);
        i += argc;
        size_t at = 0;
        while (at < homes.size() && homes[at] != home) ++at;
        if (at == homes.size()) homes.push_back(home), jobs.emplace_back();
        jobs[at].steps.push_back(std::move(step));
    }
    return jobs;
}

std::string bash_word(const std::string& text) {
    bool plain = !text.empty();
    for (unsigned char c : text) {
        plain = plain && (std::isalnum(c) || std::strchr("_./:+@%=,-", c));
    }
    if (plain) return text;
    std::string word = "'";
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string json_body(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out;
}

struct Outcome {
    int status = -1;  // exit code, or -1 when signalled or not started
    std::string out, err;
};

// Starts argv with piped streams, closes stdin, drains both outputs, waits.
Outcome run(const std::vector<std::string>& argv_text, const std::vector<std::string>& env_text) {
    Outcome result;
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
        std::perror("pipe2");
        std::exit(2);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv, envp;
    for (const auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {in[0], in[1], out[1], err[1]}) ::close(fd);
    if (rc != 0) {
        std::fprintf(stderr, "spawn_floor: cannot start %s: %s\n", argv[0], std::strerror(rc));
        std::exit(2);
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* bufs[2] = {&result.out, &result.err};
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
            if (n > 0) bufs[i]->append(chunk, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR) ::close(fds[i].fd), fds[i].fd = -1, --open_count;
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

std::vector<std::string> environment(const std::string& home, const std::string& tool) {
    const std::pair<std::string, std::string> vars[] = {{"HOME", home},
                                                        {"USERPROFILE", home},
                                                        {"KIV_HOME", home + "/.kiv"},
                                                        {"VELL", tool},
                                                        {"LIVE", tool + " live"}};
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& v : vars) replaced = replaced || v.first == name;
        if (!replaced) env.push_back(std::move(entry));
    }
    for (const auto& v : vars) env.push_back(v.first + "=" + v.second);
    return env;
}

std::string make_home(const std::string& tool) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/golden_vell.XXXXXX";
    if (!::mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    std::string mivra = templ + "/.mivra";
    ::mkdir(mivra.c_str(), 0777);
    std::string p = json_body(tool);
    std::ofstream(mivra + "/settings.json", std::ios::binary)
        << R"({"env":{"VELL":")" << p << R"(","LIVE":")" << p << R"( live"},"hooks":{}})";
    return templ;
}

// Runs one test's processes; returns false when --verify finds a mismatch.
bool run_job(const Job& job, size_t number, const std::string& tool, bool verify) {
    std::string home = make_home(tool);
    std::vector<std::string> env = environment(home, tool);
    bool ok = true;
    for (size_t i = 0; i < job.steps.size(); ++i) {
        const Step& step = job.steps[i];
        std::vector<std::string> argv = step.argv;
        if (argv[0] == "{}") argv[0] = tool;
        else {
            for (size_t a = 1; a < argv.size(); ++a) {
                for (size_t at; (at = argv[a].find("{}")) != std::string::npos;) {
                    argv[a].replace(at, 2, bash_word(tool));
                }
            }
        }
        Outcome got = run(argv, env);
        if (verify) {
            bool same = got.status == step.status;
            ok = ok && same;
            std::printf("test %zu step %zu: exit %d (in the suite %d) %s\n", number + 1, i + 1,
                        got.status, step.status, same ? "ok" : "MISMATCH");
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned workers = std::thread::hardware_concurrency();
    std::string tool = std::string(GV_BENCH_ROOT) + "/target/debug/vell";
    std::string plan;
    bool verify = false, times = false, thread_per_test = false, usage = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--workers" && i + 1 < argc) workers = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--tool" && i + 1 < argc) tool = argv[++i];
        else if (a == "--plan" && i + 1 < argc) plan = argv[++i];
        else if (a == "--verify") verify = true;
        else if (a == "--times") times = true;
        else if (a == "--thread-per-test") thread_per_test = true;
        else usage = true;
    }
    if (usage || plan.empty()) {
        std::fprintf(stderr,
                     "usage: spawn_floor --plan FILE [--workers N] [--tool PATH] "
                     "[--thread-per-test] [--verify] [--times]\n");
        return 2;
    }
    if (workers == 0) workers = 1;

    const std::vector<Job> all = read_plan(plan);
    if (all.empty()) {
        std::fprintf(stderr, "spawn_floor: no process to start in %s\n", plan.c_str());
        return 2;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    auto one_job = [&](size_t i) {
        auto start = std::chrono::steady_clock::now();
        if (!run_job(all[i], i, tool, verify)) ok = false;
        if (times) {
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            std::fprintf(stderr, "test %zu: %.3fs\n", i + 1, took.count());
        }
    };

    if (thread_per_test) {
        // Up to `workers` test threads; each reports its end through the
        // queue, and the main thread joins it and starts the next test.
        std::mutex mutex;
        std::condition_variable ended;
        std::deque<size_t> finished;
        std::vector<std::thread> threads(all.size());
        size_t started = 0, running = 0;
        while (started < all.size() || running > 0) {
            for (; running < workers && started < all.size(); ++started, ++running) {
                threads[started] = std::thread([&, i = started] {
                    one_job(i);
                    std::lock_guard<std::mutex> lock(mutex);
                    finished.push_back(i);
                    ended.notify_one();
                });
            }
            std::unique_lock<std::mutex> lock(mutex);
            ended.wait(lock, [&] { return !finished.empty(); });
            size_t i = finished.front();
            finished.pop_front();
            lock.unlock();
            threads[i].join();
            --running;
        }
        return ok ? 0 : 1;
    }

    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < all.size();) one_job(i);
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < workers; ++w) pool.emplace_back(worker);
    worker();  // the main thread is a worker too
    for (auto& t : pool) t.join();
    return ok ? 0 : 1;
}
