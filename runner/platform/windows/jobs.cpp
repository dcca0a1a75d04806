// The record of the tool runs' jobs: the runner ends a test's jobs at the
// test's end, and every job at the run's end.
#include "runner/platform/windows/jobs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "runner/platform/children.h"
#include "runner/platform/lifetime.h"
#include "runner/platform/temporaries.h"
#include "runner/platform/test_processes.h"

namespace runner::platform {
namespace jobs {
namespace {

struct Entry {
    uint64_t test;  // the hold it was started under; 0 for none
    bool running;
};
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<ChildGroup*, Entry> groups;
};
Record& record() {
    static Record* r = new Record;  // never destroyed: used at exit
    return *r;
}
std::atomic<int> g_next_test{1};
thread_local uint64_t t_test = 0;

void release(ChildGroup* g) {
    if (g->job) CloseHandle(g->job);
    if (g->process) CloseHandle(g->process);
    delete g;
}

}  // namespace

bool track(ChildGroup* group) {
    Record& r = record();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.groups[group] = Entry{t_test, true};
    return !lifetime::exiting();
}

void child_done(ChildGroup* group) {
    Record& r = record();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.groups[group].running = false;
    }
    r.changed.notify_all();
}

void end(ChildGroup* g) {
    if (g->job) TerminateJobObject(g->job, 1);
    else if (g->process) TerminateProcess(g->process, 1);
}

}  // namespace jobs

void own_processes(unsigned) {}

TestProcesses::TestProcesses() { jobs::t_test = jobs::g_next_test++; }

int TestProcesses::current() { return static_cast<int>(jobs::t_test); }
void TestProcesses::join(int hold) { jobs::t_test = static_cast<uint64_t>(hold); }

TestProcesses::~TestProcesses() {
    children::end_test_processes();
    jobs::t_test = 0;
}

namespace children {

void end_test_processes() {
    if (jobs::t_test == 0) return;
    std::vector<jobs::ChildGroup*> taken;
    {
        jobs::Record& r = jobs::record();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (auto it = r.groups.begin(); it != r.groups.end();) {
            if (it->second.test == jobs::t_test && !it->second.running) {
                taken.push_back(it->first);
                it = r.groups.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (jobs::ChildGroup* g : taken) {
        jobs::end(g);
        jobs::release(g);
    }
}

// Every job ends; then a bounded wait until the tests that started their
// children have waited for them.
void end_all() {
    jobs::Record& r = jobs::record();
    std::unique_lock<std::mutex> lock(r.mutex);
    for (const auto& [group, entry] : r.groups) jobs::end(group);
    r.changed.wait_for(lock, std::chrono::seconds(3), [&] {
        for (const auto& [group, entry] : r.groups) {
            if (entry.running) return false;
        }
        return true;
    });
}

void release_all() {
    jobs::Record& r = jobs::record();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.groups.begin(); it != r.groups.end();) {
        jobs::end(it->first);
        if (it->second.running) {
            ++it;  // its thread still uses it
            continue;
        }
        jobs::release(it->first);
        it = r.groups.erase(it);
    }
}

}  // namespace children

// A job of its own holds each tool run: nothing outlives this process.
namespace temporaries {
void watch(const std::string&, bool) {}
void unwatch(const std::string&) {}
bool remove_elsewhere(const std::string&) { return false; }
}  // namespace temporaries

}  // namespace runner::platform
