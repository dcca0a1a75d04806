// The processes the run's tools started, seen from the exit: the per-system
// half beneath run_process and TestProcesses (Linux: the keepers; Windows:
// the jobs). Internal to runner/platform.
#pragma once

namespace runner::platform::children {

// Ends every process that the tools of the calling thread's test started
// so far (none without a TestProcesses hold): a test's home goes after them.
void end_test_processes();
// Ends every process the tools started and starts none from now on.
void end_all();
// Lets go of whatever holds them, once they are ended.
void release_all();

}  // namespace runner::platform::children
