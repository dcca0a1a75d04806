// Per-test capture of printed output. A thread whose capture target is set
// sends everything written to std::cout / std::cerr (and failure messages)
// into a shared buffer; threads without one write to the real streams.
#pragma once

#include "runner/platform/test_processes.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace runner {

// What a test printed, in order. A raised failure's message is held by
// reference (shared with the TestFailure), not copied: it can be hundreds of
// megabytes, and is then held once.
class CaptureBuffer {
public:
    void append(std::string_view text);
    // The pieces as one: nothing another thread writes comes between them,
    // and the buffer grows at most once for all of them.
    void append(std::initializer_list<std::string_view> pieces);
    // head, the shared text and tail as one piece; the text is not copied.
    void append_shared(std::string_view head, std::shared_ptr<std::string> text,
                       std::string_view tail);
    // Everything captured so far, copied.
    std::string copy();
    // Everything captured so far, moved out; the buffer is empty after. A
    // shared text nobody else holds any more becomes the result itself (what
    // came before it is inserted in front, in place when its storage has room).
    std::string take();

private:
    std::string& end_locked() { return shared_ ? after_ : bytes_; }
    std::mutex mutex_;
    std::string bytes_;                    // everything, or what came before shared_
    std::shared_ptr<std::string> shared_;  // a failure message, at most one
    std::string after_;                    // what came after shared_
};
using CaptureSink = std::shared_ptr<CaptureBuffer>;

// The capture target of the calling thread (nullptr: none).
void set_capture(CaptureSink sink);
const CaptureSink& current_capture();

// Replaces the stream buffers of std::cout and std::cerr with ones that
// forward every write to the current capture target or, when there is none,
// straight to file descriptor 1 / 2. Idempotent.
void install_stream_capture();

// Writes text where the current thread's output goes: its capture target,
// else standard output (to_stderr false) or standard error.
void write_output(std::string_view text, bool to_stderr);

// A note a test writes about its own work (a golden file recorded, a tool
// that left its output open): into its capture target like any output,
// else to standard output under a console report, or to standard error
// while standard output carries a document (set_notes_to_stderr: the JSON
// and JUnit styles), which then stays one document.
void write_note(std::string_view text);
// Set by the runner before any test starts.
void set_notes_to_stderr(bool to_stderr);

// Writes text the runner produces for the current test (its failure message,
// or its captured output at an abnormal end) where the test's output goes:
// into its capture target as it is, else to standard output or standard
// error, where a terminal gets its control characters written visibly.
void write_runner_output(std::string_view text, bool to_stderr);

// Starts a thread that inherits the caller's capture target, so what it
// prints lands in the same test's output, and its hold on processes, so
// the tools it runs end with the same test.
template <class F>
std::thread spawn(F&& body) {
    CaptureSink sink = current_capture();
    int hold = platform::TestProcesses::current();
    return std::thread([sink = std::move(sink), hold, body = std::forward<F>(body)]() mutable {
        set_capture(sink);
        platform::TestProcesses::join(hold);
        body();
    });
}

}  // namespace runner
