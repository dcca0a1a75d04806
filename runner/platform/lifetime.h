// How the process ends, shared by both systems: who is ending it, and the
// children whose process groups (jobs on Windows) must end with it.
// Internal to runner/platform.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runner/result.h"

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

// Whether the group's child is recorded (started, not yet released).
bool is_tracked(Group group);
// Takes out of the record the groups whose child has been waited for and
// that pick chooses; the caller ends and releases them.
std::vector<Group> take_done(const std::function<bool(Group)>& pick);

// Makes a temporary (a directory or a file) and records it, under the
// lock the exit takes for its list: an exit cannot miss one made before
// it, and once the exit has begun nothing is made (Interrupted).
Result<std::string> make_temporary(const std::function<Result<std::string>()>& make,
                                   bool is_dir);
// Puts a temporary in place (put renames it) and forgets it, under the same
// lock: once the exit has begun it stays a temporary, which the exit removes.
Result<void> put_temporary(const std::string& path, const std::function<Result<void>()>& put);
// The same for a put that takes several temporaries out of the list at once
// (a temporary and the empty file it replaces).
Result<void> put_temporaries(const std::vector<std::string>& paths,
                             const std::function<Result<void>()>& put);
// The temporary is gone or in place: no longer the process's to remove.
void forget_temporary(const std::string& path);

// Per system.
// A new directory, private to this user, in the temporary-files directory.
Result<std::string> make_private_dir();
void end_group(Group group);      // kills every process of the group
void release_group(Group group);  // frees what names the group (a job handle)
bool group_alive(Group group);    // whether a process of the group still exists
[[noreturn]] void os_exit(int status);

}  // namespace runner::platform::lifetime
