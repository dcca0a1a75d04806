#include "runner/platform/windows/win.h"

#include <cstdio>

#include "runner/platform/exit.h"
#include "runner/platform/lifetime.h"

namespace runner::platform {
namespace {

// Ends the process without running anything of it: no atexit handler, no
// static destructor, no DLL or TLS detach code. Those can wait without bound
// on locks of the C++ and thread runtimes that another thread holds or left
// held (winpthreads' key lock, taken at each thread's end and once more by
// libstdc++ at exit), and under ExitProcess on locks of threads it killed
// mid-way. Every report is written unbuffered by then, and the tools' jobs
// were ended before.
[[noreturn]] void end_now(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // Not reached: TerminateProcess on the calling process does not return.
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace

void end_after_finish(int status) {
    // What a test wrote through C stdio goes out first (every test thread
    // has ended by now).
    std::fflush(nullptr);
    end_now(status);
}

namespace lifetime {

void os_exit(int status) { end_now(status); }

}  // namespace lifetime
}  // namespace runner::platform
