// Ending the process: the early end and the normal one.
#pragma once

namespace runner::platform {

// The one way out of an early end: ends every process the tools started,
// removes every live temporary, then exits with status. Writes of other threads are dropped
// from the moment it starts; a second caller waits for the first to finish.
[[noreturn]] void exit_process(int status);
// The normal end, before main returns: claims the end of the process (a
// signal from now on changes nothing), ends whatever the tools left running. When another thread is already ending the process, it
// waits for that end instead and never returns.
void finish_process();
// The last step of a normal end, after finish_process, with the status main
// is about to return. On Windows the process ends here, at once: the C
// runtime's exit would run the thread library's exit-time clean-up, which
// waits without bound on a lock that test threads ending side by side can
// leave held. Elsewhere it returns, and main returns the status.
void end_after_finish(int status);

}  // namespace runner::platform
