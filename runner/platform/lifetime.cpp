// Ending the process on both systems: an early end ends every process the
// tools started, waits until the tests that ran them have let go of their
// homes, removes what is left, and exits. Exactly one thread does this; the
// others are silenced and, should they try to exit too, parked.
#include "runner/platform/lifetime.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "runner/platform/children.h"
#include "runner/platform/exit.h"
#include "runner/platform/temp_dir.h"

namespace runner::platform {
namespace lifetime {
namespace {

std::atomic<bool> g_exiting{false};
thread_local bool t_exit_thread = false;

}  // namespace

bool exiting() { return g_exiting.load(std::memory_order_acquire); }
bool writes_muted() { return exiting() && !t_exit_thread; }

namespace {

// The first caller ends the process; any later one waits for it.
void claim_exit() {
    bool expected = false;
    if (!g_exiting.compare_exchange_strong(expected, true)) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    t_exit_thread = true;
}

}  // namespace
}  // namespace lifetime

void finish_process() {
    lifetime::claim_exit();
    // Nothing runs any more but what tools left behind.
    children::end_all();
    children::release_all();
}

void exit_process(int status) {
    lifetime::claim_exit();
    // Ended tools close their outputs: the tests waiting on them unwind.
    children::end_all();
    // A file not yet in place never will be; tests whose tools ended unwind
    // and remove their own homes; a test busy elsewhere gets a moment, then
    // its home goes regardless.
    remove_live_temporaries(true);
    wait_for_no_live_temp_dirs(std::chrono::seconds(2));
    remove_live_temporaries();
    children::release_all();
    lifetime::os_exit(status);
}

}  // namespace runner::platform
