// golden_vell started in the background, as an interactive shell's job: a
// group of its own, default signal handling, its outputs in files or a pipe.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include "harness.h"

namespace harness {

struct Started {
    pid_t pid = -1;
    int stdout_pipe = -1;  // read end, when asked for
    // Still running (not reaped: the number stays ours).
    bool running() const;
    // Its exit status, or minus the signal that ended it.
    int wait();
};

struct StartWith {
    bool stdout_to_pipe = false;  // else into the file `out`
    bool stdout_full = false;     // the pipe already full: the first write blocks until read
    std::vector<int> ignored{};   // ignored when it starts, as under nohup
};

// The output files are emptied before the child exists, so that whoever
// waits for its first line never sees the last run's. No core file is left.
Started start(const std::vector<std::string>& args, const Env& env,
              const std::filesystem::path& out, const std::filesystem::path& err,
              const StartWith& with = {});

}  // namespace harness
