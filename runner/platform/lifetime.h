// How the process ends, shared by both systems: who is ending it, and the
// children whose process groups (jobs on Windows) must end with it.
// Internal to runner/platform.
#pragma once

#include <cstdint>

namespace runner::platform::lifetime {

// True from the moment exit_process starts.
bool exiting();
// True on every thread but the one running exit_process, once it started.
bool writes_muted();

// A child's process group (POSIX) or job handle (Windows).
using Group = std::intptr_t;
// Records a started child. False when the process is ending: the caller
// ends the group at once (it is still recorded, and waited for).
bool track_child(Group group);
// The child has been waited for. keep: something it left behind may still
// run in its group, which exit_process or finish_process then ends.
void child_done(Group group, bool keep);

// Per system.
void end_group(Group group);      // kills every process of the group
void release_group(Group group);  // frees what names the group (a job handle)
[[noreturn]] void os_exit(int status);

}  // namespace runner::platform::lifetime
