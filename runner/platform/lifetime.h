// Who is ending the process: the claim of the one thread that ends it,
// shared by both systems. Internal to runner/platform.
#pragma once

namespace runner::platform::lifetime {

// True from the moment exit_process starts.
bool exiting();
// True on every thread but the one running exit_process, once it started.
bool writes_muted();

// Per system.
[[noreturn]] void os_exit(int status);

}  // namespace runner::platform::lifetime
