// Ending the process on both systems: an early end kills every child's
// group, waits until the tests that ran them have let go of them and of
// their homes, removes what is left, and exits. Exactly one thread does
// this; the others are silenced and, should they try to exit too, parked.
#include "runner/platform/lifetime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "runner/platform/platform.h"

namespace runner::platform {
namespace lifetime {
namespace {

std::atomic<bool> g_exiting{false};
thread_local bool t_exit_thread = false;

struct Children {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<Group, bool> groups;  // group -> its child is still running
};
Children& children() {
    static Children* c = new Children;  // never destroyed: used at exit
    return *c;
}

// Kills every recorded group, then waits (bounded) until the threads that
// started the children have waited for them. The groups it ended.
std::vector<Group> end_children(std::chrono::milliseconds bound) {
    Children& c = children();
    std::unique_lock<std::mutex> lock(c.mutex);
    std::vector<Group> groups;
    for (const auto& [group, running] : c.groups) {
        end_group(group);
        groups.push_back(group);
    }
    c.changed.wait_for(lock, bound, [&] {
        for (const auto& [group, running] : c.groups) {
            if (running) return false;
        }
        return true;
    });
    return groups;
}

// After the groups were sent their end: ends what was adopted, until the
// groups are gone (bounded).
void end_left_behind(const std::vector<Group>& groups) {
    for (int waited_ms = 0; waited_ms < 500; ++waited_ms) {
        end_adopted("");
        bool alive = false;
        for (Group group : groups) alive = alive || group_alive(group);
        if (!alive) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

bool exiting() { return g_exiting.load(std::memory_order_acquire); }
bool writes_muted() { return exiting() && !t_exit_thread; }

bool track_child(Group group) {
    Children& c = children();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.groups[group] = true;
    return !exiting();
}

bool is_tracked(Group group) {
    Children& c = children();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.groups.count(group) != 0;
}

std::vector<Group> take_done(const std::function<bool(Group)>& pick) {
    Children& c = children();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::vector<Group> taken;
    for (auto it = c.groups.begin(); it != c.groups.end();) {
        if (!it->second && pick(it->first)) {
            taken.push_back(it->first);
            it = c.groups.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void child_done(Group group, bool keep) {
    Children& c = children();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (keep) {
            c.groups[group] = false;
        } else {
            c.groups.erase(group);
            release_group(group);
        }
    }
    c.changed.notify_all();
}

}  // namespace lifetime

namespace {

// The first caller ends the process; any later one waits for it.
void claim_exit() {
    bool expected = false;
    if (!lifetime::g_exiting.compare_exchange_strong(expected, true)) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    lifetime::t_exit_thread = true;
}

}  // namespace

void finish_process() {
    claim_exit();
    // Nothing runs any more but what children left behind, in their groups
    // or adopted.
    std::vector<lifetime::Group> kept;
    {
        lifetime::Children& c = lifetime::children();
        std::lock_guard<std::mutex> lock(c.mutex);
        for (const auto& [group, running] : c.groups) {
            lifetime::end_group(group);
            kept.push_back(group);
        }
        c.groups.clear();
    }
    lifetime::end_left_behind(kept);
    for (lifetime::Group group : kept) lifetime::release_group(group);
}

void exit_process(int status) {
    claim_exit();
    // Killed children end at once; their readers may still give a process
    // left outside the group its grace, which the exit cuts short.
    std::vector<lifetime::Group> groups = lifetime::end_children(std::chrono::seconds(3));
    lifetime::end_left_behind(groups);
    // A file not yet in place never will be; tests whose tools ended unwind
    // and remove their own homes; a test busy elsewhere gets a moment, then
    // its home goes regardless.
    remove_live_temporaries(true);
    wait_for_no_live_temp_dirs(std::chrono::seconds(2));
    remove_live_temporaries();
    lifetime::os_exit(status);
}

}  // namespace runner::platform
