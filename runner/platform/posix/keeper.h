// The owners of a run's processes on Linux: small keeper processes, forked
// before any thread, that start the tools, hold them as their unreaped
// children and end every descendant of them. Internal to runner/platform.
//
// One keeper per test slot plus a main one. Each keeper is a child
// subreaper: whatever a tool leaves behind (a daemon that detaches, renames
// itself, rewrites its environment, or whose main thread exits) comes back
// to that keeper when its parent dies, and nowhere else. A keeper signals
// only its own unreaped children, whose numbers cannot be reused: kill,
// reap, repeat until none is left. The main keeper forks the slot keepers
// (so what an ended keeper held comes to it) and knows every home and
// temporary file: when golden_vell dies, however, the keepers see their
// socket close, end everything and remove those files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "runner/result.h"

namespace runner::platform::keeper {

// Forks the main keeper, before any thread; it forks a slot keeper for
// each test that runs at once (at most slots), as tests first need them.
// False when keepers cannot be had (then nothing uses them).
bool start(unsigned slots);
bool running();

// The slot of the calling thread's test, taken from the free ones; -1 when
// none is free (its tools then go to the main keeper).
int take_slot();
// Ends every process started from the slot, then frees it.
void give_back_slot(int slot);
void set_thread_slot(int slot);  // -1: the main keeper
int thread_slot();

struct Spawn {
    const char* program;
    char* const* argv;
    char* const* envp;
    // The child's stdin, stdout, stderr, and the write end of a pipe the
    // keeper writes the child's wait status into once it has reaped it.
    int fds[4];
};
// A descriptor that becomes readable when the process ends; -1 where the
// kernel has none.
int open_pidfd(pid_t pid);
// Asks the calling thread's keeper to start the tool, in a group of its
// own, with default signal dispositions and an empty mask. No reply: the
// outputs can be drained at once, and a start that fails closes them and
// says why on the status pipe (read_status).
Result<void> spawn(const Spawn& request);
// The wait status from the read end of a spawn's status pipe (blocks until
// the keeper has reaped the child), or why the start failed.
Result<int> read_status(int fd);
// Ends every process of the calling thread's keeper (a tool that ran out
// of time, with whatever it started).
void end_thread_processes();

// The temporaries golden_vell makes, known to the main keeper from the
// moment they exist, which removes them should golden_vell die with them
// still in place. A new file, opened for writing (*fd), is made by the
// keeper; a private directory (is_dir) is announced to it first (one
// message, no reply), then made here, and at death removed only if it is
// there and this user's. Made here alone when no keeper runs. 0 or errno.
int make_temporary(const std::string& path, bool is_dir, int* fd);
// The same in the folder dirfd names (name in it; path is how the lists
// know it).
int make_temporary_in(int dirfd, const std::string& path, const std::string& name, bool is_dir,
                      int* fd);
// A file golden_vell made itself in the folder dirfd names (a report a
// plain open created; fd is that file): should golden_vell die, it goes
// while it is still that file and empty.
void watch_made(int dirfd, const std::string& path, const std::string& name, int fd);
void forget_temporary(const std::string& path);
// Removes a temporary golden_vell could not remove itself (short of
// descriptors: the keeper has its own) and forgets it; 0 or errno.
int remove_temporary(const std::string& path);

// Every keeper ends its processes and refuses new ones.
void end_all();
// The keepers go, once end_all has ended what they held; waits, bounded,
// until they are gone.
void stop();

}  // namespace runner::platform::keeper
