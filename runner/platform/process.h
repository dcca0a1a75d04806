// Child processes: a command run with its outputs captured.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/result.h"

namespace runner::platform {

struct Command {
    std::string program;  // searched on PATH when it holds no separator
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // added or replaced
    // How long the outputs are still read after the child has exited, for
    // processes it left behind that hold them open.
    uint32_t output_grace_ms = 1000;
    // When set, a child still running this long after it started is ended
    // together with everything in its process group (job); none: no limit.
    std::optional<std::chrono::milliseconds> timeout = std::nullopt;
    // When set, an output (stdout or stderr) that goes past this many bytes
    // ends the child together with everything in its process group (job),
    // and only that many of its bytes are kept; none: no limit.
    std::optional<uint64_t> output_limit = std::nullopt;
};

enum class OutputStream { Stdout, Stderr };

struct ProcessOutput {
    // The exit value as the system reports it; none when the child was
    // ended by a signal.
    std::optional<uint32_t> exit_value;
    std::optional<int> signal;  // the signal that ended the child (POSIX)
    std::string stdout_bytes;
    std::string stderr_bytes;
    // The child exited but something it left behind still held its output
    // when the grace ran out: reading stopped there.
    bool output_left_open = false;
    // The child was still running when the timeout ran out and was ended
    // (on POSIX by SIGKILL, which `signal` then shows).
    bool timed_out = false;
    // The output that went past the command's output_limit first; the child
    // was then ended (on POSIX by SIGKILL, which `signal` then shows).
    std::optional<OutputStream> over_limit;
    // With timed_out or over_limit: every process the child started was ended with it,
    // not only those still in its process group.
    bool descendants_ended = false;
};

// Starts the program in a process group (job) of its own with all three
// streams piped (only the child's own pipe ends are inherited), closes stdin
// when waiting begins, drains both outputs concurrently, waits for the child
// (no longer than the command's timeout), and for its outputs no longer than
// the grace after it exited; with a timeout, the group is ended when it runs
// out, and with an output limit, as soon as an output goes past it. While
// exit_process runs, no child is started (Interrupted).
Result<ProcessOutput> run_process(const Command& command);

}  // namespace runner::platform
