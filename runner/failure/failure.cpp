#include "runner/failure/failure.h"

#include <atomic>
#include <thread>

#include "runner/failure/capture.h"
#include "runner/platform/platform.h"

namespace runner {
namespace {

thread_local std::string t_thread_name;
// Static initialisation runs on the main thread.
const std::thread::id g_main_thread = std::this_thread::get_id();
std::atomic<bool> g_first_failure_reported{false};

enum class BacktraceStyle { Note, Short, Full };

BacktraceStyle backtrace_style() {
    static const BacktraceStyle style = [] {
        auto value = platform::env_var("TEST_BACKTRACE");
        if (!value || *value == "0") return BacktraceStyle::Note;
        if (*value == "full") return BacktraceStyle::Full;
        return BacktraceStyle::Short;
    }();
    return style;
}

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

void set_current_thread_name(std::string name) { t_thread_name = std::move(name); }

std::string current_thread_name() {
    if (!t_thread_name.empty()) return t_thread_name;
    if (std::this_thread::get_id() == g_main_thread) return "main";
    return "<unnamed>";
}

void report_failure(std::string_view message, SourcePos where) {
    std::string head;
    head.reserve(128);
    head += "\nthread '";
    head += current_thread_name();
    head += "' (";
    head += std::to_string(platform::current_thread_id());
    head += ") panicked at ";
    head += source_file_text(where.file);
    head += ':';
    head += std::to_string(where.line);
    head += ':';
    head += std::to_string(where.column);
    head += ":\n";

    // What follows the message: the note after the first failure, or a backtrace.
    std::string after;
    switch (backtrace_style()) {
        case BacktraceStyle::Note:
            if (!g_first_failure_reported.exchange(true)) {
                after = "note: run with `TEST_BACKTRACE=1` environment variable to display a "
                        "backtrace\n";
            }
            break;
        case BacktraceStyle::Short:
            after = platform::stack_backtrace(false);
            break;
        case BacktraceStyle::Full:
            after = platform::stack_backtrace(true);
            break;
    }

    // Captured, the pieces go straight into the test's buffer: the message,
    // however long, is copied once.
    if (const CaptureSink& sink = current_capture()) {
        sink->append({head, message, "\n", after});
        return;
    }
    head += message;
    head += '\n';
    write_runner_output(head, true);
    if (!after.empty()) write_runner_output(after, true);
}

void raise_failure(std::string message, std::source_location loc) {
    SourcePos where = SourcePos::from(loc);
    report_failure(message, where);
    throw TestFailure{std::move(message), where};
}

void internal_failure(std::string message, std::source_location loc) {
    report_failure(message, SourcePos::from(loc));
    platform::exit_process(101);
}

}  // namespace runner
