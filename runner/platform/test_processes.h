// A test's processes: what owns everything the tools of one test start.
#pragma once

namespace runner::platform {

// Starts what owns the processes the tools start, before any thread: on
// Linux a keeper process for each of slots tests running at once, plus one
// for the run (keeper.h); elsewhere a job per tool run holds them and this
// does nothing.
void own_processes(unsigned slots);

// A test's hold on its processes, for as long as it runs on this thread:
// the tools run_process starts here are the test's, and when the hold goes,
// every process they started goes too, however it detached, renamed itself
// or rewrote its environment (a listener started by one tool lives until
// then). Nothing else is ever signalled.
class TestProcesses {
public:
    TestProcesses();
    ~TestProcesses();
    TestProcesses(const TestProcesses&) = delete;
    TestProcesses& operator=(const TestProcesses&) = delete;

    // What a thread the test starts takes on (with join), so that the
    // tools it runs are the test's too.
    static int current();
    static void join(int hold);

private:
    int slot_ = -1;
};

}  // namespace runner::platform
