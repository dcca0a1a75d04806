// Failures raised inside tests, the failure reporter that writes their
// message, and internal failures of the runner itself.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "runner/failure/backtrace_style.h"

namespace runner {

struct SourcePos {
    std::string_view file;  // relative to the project root (build-time prefix map)
    uint32_t line = 0;
    uint32_t column = 0;
    static SourcePos from(const std::source_location& loc) {
        return SourcePos{loc.file_name(), loc.line(), loc.column()};
    }
};

// The one exception type of a failed check. The message has already been
// reported (written to the capture buffer or standard error) when it is thrown.
// It is held once: the test's capture buffer shares it rather than copy it
// (a failure message can be hundreds of megabytes).
struct TestFailure {
    std::shared_ptr<const std::string> text;
    SourcePos where;
    const std::string& message() const { return *text; }
};

// Reports the failure message on the current thread, then throws TestFailure.
// A message with a little spare storage at its end (a few hundred bytes, for
// the failure's first line) is never copied on its way into the report.
[[noreturn]] void raise_failure(std::string message,
                                std::source_location loc = std::source_location::current());

// Writes "\nthread '<name>' (<tid>) panicked at <file>:<line>:<col>:\n<message>\n"
// as one piece to the current capture target or standard error (visibly on a
// terminal, see write_runner_output), followed by the backtrace note or a
// backtrace as TEST_BACKTRACE asks.
void report_failure(std::string_view message, SourcePos where);

// "<file>:<line>:<col>" as the failure reporter writes a position (the
// file with the platform's separator).
std::string position_text(SourcePos where);

// What follows a failure message. The runner sets it once from
// TEST_BACKTRACE as its first step, before anything can fail; until then it
// is Note.
void set_backtrace_style(BacktraceStyle style);

// Text used when a failure carries no message.
inline constexpr std::string_view kNoTextPlaceholder = "(failure value without a message)";

// Thread names as the failure reporter shows them: the name given to the
// current thread, "main" on the main thread, "<unnamed>" otherwise.
// Gives the thread a name and returns the one it had been given ("" for none).
std::string exchange_thread_name(std::string name);
std::string current_thread_name();

}  // namespace runner
