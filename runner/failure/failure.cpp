#include "runner/failure/failure.h"

#include <atomic>
#include <thread>

#include "runner/failure/capture.h"
#include "runner/platform/backtrace.h"
#include "runner/platform/files.h"
#include "runner/platform/threads.h"

namespace runner {
namespace {

thread_local std::string t_thread_name;
// Static initialisation runs on the main thread.
const std::thread::id g_main_thread = std::this_thread::get_id();
std::atomic<bool> g_first_failure_reported{false};

std::atomic<BacktraceStyle> g_backtrace_style{BacktraceStyle::Note};

BacktraceStyle backtrace_style() { return g_backtrace_style.load(std::memory_order_relaxed); }

std::string source_file_text(std::string_view file) {
    std::string text(file);
    if (platform::path_separator() != '/') {
        for (char& c : text) {
            if (c == '/') c = platform::path_separator();
        }
    }
    return text;
}

}  // namespace

std::string position_text(SourcePos where) {
    return source_file_text(where.file) + ':' + std::to_string(where.line) + ':' +
           std::to_string(where.column);
}

void set_backtrace_style(BacktraceStyle style) { g_backtrace_style.store(style); }

std::string exchange_thread_name(std::string name) {
    std::swap(t_thread_name, name);
    return name;
}

std::string current_thread_name() {
    if (!t_thread_name.empty()) return t_thread_name;
    if (std::this_thread::get_id() == g_main_thread) return "main";
    return "<unnamed>";
}

namespace {

// "\nthread '<name>' (<tid>) panicked at <file>:<line>:<col>:\n"
std::string failure_head(SourcePos where) {
    std::string head;
    head.reserve(128);
    head += "\nthread '";
    head += current_thread_name();
    head += "' (";
    head += std::to_string(platform::current_thread_id());
    head += ") panicked at ";
    head += position_text(where);
    head += ":\n";
    return head;
}

// The note after the first failure of the run; nothing after the others.
std::string_view first_failure_note() {
    if (g_first_failure_reported.exchange(true)) return {};
    return "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n";
}

// The message's line end, then the note or a backtrace. Always inlined: a
// short backtrace leaves out a fixed number of the reporter's own frames.
[[gnu::always_inline]] inline std::string failure_tail() {
    std::string after = "\n";
    switch (backtrace_style()) {
        case BacktraceStyle::Note: after += first_failure_note(); break;
        case BacktraceStyle::Short: after += platform::stack_backtrace(false); break;
        case BacktraceStyle::Full: after += platform::stack_backtrace(true); break;
    }
    return after;
}

// Without capture: the failure as one write, then what follows it.
void write_failure(const std::string& head, std::string_view message, std::string_view after) {
    std::string text = head;
    text += message;
    text += '\n';
    write_runner_output(text, true);
    if (after.size() > 1) write_runner_output(after.substr(1), true);
}

// As report_failure, for a message the capture buffer may share instead of
// copy. Its own frame, like report_failure's, is left out of a short backtrace.
[[gnu::noinline]] void report_shared_failure(const std::shared_ptr<std::string>& text,
                                             SourcePos where) {
    std::string head = failure_head(where);
    std::string after = failure_tail();
    if (const CaptureSink& sink = current_capture()) {
        sink->append_shared(head, text, after);
        return;
    }
    write_failure(head, *text, after);
}

}  // namespace

void report_failure(std::string_view message, SourcePos where) {
    std::string head = failure_head(where);
    std::string after = failure_tail();
    // Captured, the pieces go straight into the test's buffer as one.
    if (const CaptureSink& sink = current_capture()) {
        sink->append({head, message, after});
        return;
    }
    write_failure(head, message, after);
}

void raise_failure(std::string message, std::source_location loc) {
    SourcePos where = SourcePos::from(loc);
    // The message's storage moves into the shared text: no copy.
    auto text = std::make_shared<std::string>(std::move(message));
    report_shared_failure(text, where);
    throw TestFailure{std::move(text), where};
}

}  // namespace runner
