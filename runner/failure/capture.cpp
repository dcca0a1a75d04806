/*
 * Sends text written through std::cout, std::cerr or the functions here to the calling thread's
 * capture buffer, or to the console when the thread has none. set_capture picks the target, and
 * install_stream_capture swaps the stream buffers so that both streams end in write_output. A
 * CaptureBuffer holds leading bytes, an optional shared string and the bytes after it, all under
 * one mutex; copy and take join them in that order.
 */
#include "runner/failure/capture.h"

#include <atomic>
#include <iostream>
#include <streambuf>

#include "runner/platform/console.h"
#include "runner/text/text.h"

namespace runner {
namespace {

// Null in each new thread: a thread started by a test does not inherit the test's sink.
thread_local CaptureSink t_capture;
std::atomic<bool> g_notes_to_stderr{false};

// Unbuffered: every write goes at once to the thread's capture target or
// to the real file descriptor, so nothing is held back or reordered.
class ForwardingBuf : public std::streambuf {
public:
    explicit ForwardingBuf(bool to_stderr) : to_stderr_(to_stderr) {}

protected:
    // Reports all n bytes as written even when the console write failed, so the stream does not
    // enter an error state.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        write_output(std::string_view(s, static_cast<size_t>(n)), to_stderr_);
        return n;
    }
    int_type overflow(int_type ch) override {
        // eof means there is no character to write; not_eof returns a value that counts as
        // success.
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        char c = traits_type::to_char_type(ch);
        write_output(std::string_view(&c, 1), to_stderr_);
        return ch;
    }

private:
    bool to_stderr_;
};

}  // namespace

void CaptureBuffer::append(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    end_locked().append(text);
}

// One lock covers all the pieces, so text from another thread cannot land between them.
void CaptureBuffer::append(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    std::lock_guard<std::mutex> lock(mutex_);
    std::string& end = end_locked();
    if (end.capacity() - end.size() < size) end.reserve(end.size() + size);
    for (std::string_view piece : pieces) end.append(piece);
}

void CaptureBuffer::append_shared(std::string_view head, std::shared_ptr<std::string> text,
                                  std::string_view tail) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shared_) {
        // A second failure in the same output: the first one's text is copied in.
        bytes_.reserve(bytes_.size() + shared_->size() + after_.size() + head.size());
        // The old parts are folded in order before the new head: "a", shared "X", "b" followed by
        // head "c", text "Y", tail "d" leaves "aXbc", "Y", "d".
        bytes_ += *shared_;
        bytes_ += after_;
        after_.clear();
    }
    bytes_ += head;
    shared_ = std::move(text);
    after_ = tail;
}

std::string CaptureBuffer::copy() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shared_) return bytes_;
    std::string all;
    all.reserve(bytes_.size() + shared_->size() + after_.size());
    all += bytes_;
    all += *shared_;
    all += after_;
    return all;
}

std::string CaptureBuffer::take() {
    std::string taken;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shared_) {
        taken.swap(bytes_);
        return taken;
    }
    // As sole owner the buffer can move the string out; with another holder it must copy, or that
    // holder would find its text gone.
    if (shared_.use_count() == 1) {
        taken = std::move(*shared_);
        taken.insert(0, bytes_);
    } else {
        taken.reserve(bytes_.size() + shared_->size() + after_.size());
        taken += bytes_;
        taken += *shared_;
    }
    taken += after_;
    bytes_.clear();
    shared_.reset();
    after_.clear();
    return taken;
}

void set_capture(CaptureSink sink) { t_capture = std::move(sink); }
const CaptureSink& current_capture() { return t_capture; }

void install_stream_capture() {
    // Never destroyed: the standard streams are flushed at exit, after
    // function-local statics are gone.
    static ForwardingBuf* out_buf = nullptr;
    static ForwardingBuf* err_buf = nullptr;
    // A second call changes nothing.
    if (out_buf) return;
    out_buf = new ForwardingBuf(false);
    err_buf = new ForwardingBuf(true);
    // Text still held by the old buffers goes out first, ahead of anything written through the new
    // ones.
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(out_buf);
    std::cerr.rdbuf(err_buf);
}

void write_output(std::string_view text, bool to_stderr) {
    // to_stderr is ignored under capture: both streams share one buffer, in the order written.
    if (t_capture) {
        t_capture->append(text);
        return;
    }
    // A closed or failing stream is not the test's concern.
    if (to_stderr) {
        (void)platform::write_stderr(text);
    } else {
        (void)platform::write_stdout(text);
    }
}

void write_note(std::string_view text) {
    write_output(text, g_notes_to_stderr.load(std::memory_order_relaxed));
}

void set_notes_to_stderr(bool to_stderr) { g_notes_to_stderr.store(to_stderr); }

void write_runner_output(std::string_view text, bool to_stderr) {
    if (t_capture) {
        t_capture->append(text);
        return;
    }
    // Through a pipe or into a file every byte stays as it is.
    const bool terminal =
        to_stderr ? platform::stderr_is_terminal() : platform::stdout_is_terminal();
    if (!terminal) return write_output(text, to_stderr);
    // Control characters are made visible only on a terminal; captured text is stored unchanged.
    write_output(visible_controls(text), to_stderr);
}

}  // namespace runner
