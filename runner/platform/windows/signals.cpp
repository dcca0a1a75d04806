#include "runner/platform/windows/win.h"

#include <string>

#include "runner/platform/console.h"
#include "runner/platform/exit.h"
#include "runner/platform/lifetime.h"
#include "runner/platform/signals.h"

namespace runner::platform {

// Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
void ignore_broken_pipe() {}

const char* signal_name(int signal) {
    switch (signal) {
        case 1: return "SIGHUP";
        case 2: return "SIGINT";
        case 4: return "SIGILL";
        case 8: return "SIGFPE";
        case 11: return "SIGSEGV";
        case 15: return "SIGTERM";
        case 21: return "SIGBREAK";
        case 22: return "SIGABRT";
        default: return "";
    }
}

namespace {

// The system runs the handler on a thread of its own; the end runs there
// as ordinary code and never returns to the system.
BOOL WINAPI on_console_event(DWORD event) {
    int signal = 0;
    switch (event) {
        case CTRL_C_EVENT: signal = 2; break;       // SIGINT
        case CTRL_BREAK_EVENT: signal = 21; break;  // SIGBREAK
        case CTRL_CLOSE_EVENT: signal = 1; break;   // the console went away, as SIGHUP
        default: return FALSE;
    }
    (void)write_stderr(std::string("error: interrupted by ") + signal_name(signal) + "\n");
    exit_process(128 + signal);
}

}  // namespace

void exit_on_interrupt() { SetConsoleCtrlHandler(on_console_event, TRUE); }
// The system already runs the handler on a thread of its own.
void exit_on_interrupt_without_cleanup() { exit_on_interrupt(); }

}  // namespace runner::platform
