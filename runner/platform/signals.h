// Signals (on Windows, console events): the interrupts that end the process,
// a closed pipe, and the names of signals.
#pragma once

namespace runner::platform {

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT (Windows: Ctrl-C, Ctrl-Break and
// closing the console) write "error: interrupted by <SIGNAME>" to standard
// error and end the process through exit_process with 128 + the signal
// number. Call it before starting any thread.
void exit_on_interrupt();
// The same end for a process that starts no child and makes no temporary
// directory (a listing): the message and the exit status come from a signal
// handler, with no watcher thread to start. Call it instead of the above.
void exit_on_interrupt_without_cleanup();
// A write to a closed pipe becomes an error value instead of ending the process.
void ignore_broken_pipe();
// "SIGSEGV" for 11 and so on; "" for a number without a name.
const char* signal_name(int signal);

}  // namespace runner::platform
