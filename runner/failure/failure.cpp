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

void set_backtrace_style(BacktraceStyle style) { g_backtrace_style.store(style); }

void set_current_thread_name(std::string name) { t_thread_name = std::move(name); }

std::string exchange_thread_name(std::string name) {
    std::swap(t_thread_name, name);
    return name;
}

std::string current_thread_name() {
    if (!t_thread_name.empty()) return t_thread_name;
    if (std::this_thread::get_id() == g_main_thread) return "main";
    return "<unnamed>";
}

void report_failure(std::string_view message, SourcePos where) {
    std::string text;
    text.reserve(512);
    text += "\nthread '";
    text += current_thread_name();
    text += "' (";
    text += std::to_string(platform::current_thread_id());
    text += ") panicked at ";
    text += source_file_text(where.file);
    text += ':';
    text += std::to_string(where.line);
    text += ':';
    text += std::to_string(where.column);
    text += ":\n";
    text += message;
    text += '\n';
    write_runner_output(text, true);

    switch (backtrace_style()) {
        case BacktraceStyle::Note:
            if (!g_first_failure_reported.exchange(true)) {
                write_runner_output(
                    "note: run with `TEST_BACKTRACE=1` environment variable to display a "
                    "backtrace\n",
                    true);
            }
            break;
        case BacktraceStyle::Short:
            write_runner_output(platform::stack_backtrace(false), true);
            break;
        case BacktraceStyle::Full:
            write_runner_output(platform::stack_backtrace(true), true);
            break;
    }
}

void raise_failure(std::string message, std::source_location loc) {
    SourcePos where = SourcePos::from(loc);
    report_failure(message, where);
    throw TestFailure{std::move(message), where};
}

}  // namespace runner
