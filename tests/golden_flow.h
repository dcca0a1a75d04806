// The suite's workflow switches: explained failures (GOLDEN_EXPLAIN), golden
// files re-recorded from the tool (GOLDEN_UPDATE) and a time limit for every
// tool run (GOLDEN_TOOL_TIMEOUT). All off unless their variable is set. With
// them, how long a tool's outputs are still read after it exited
// (GOLDEN_LEAK_TIMEOUT_MS, one second unless set).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "runner/result.h"
#include "tests/golden_vell.h"

namespace golden {

inline constexpr uint32_t kDefaultOutputGraceMs = 1000;

struct FlowSettings {
    bool explain = false;
    bool update = false;
    std::optional<std::chrono::milliseconds> tool_timeout;
    std::string tool_timeout_text;  // the value as given, for messages
    uint32_t output_grace_ms = kDefaultOutputGraceMs;
};

// The settings from the environment, or an error whose message refuses them
// (naming the variable and its value). main() asks before any test runs.
runner::Result<FlowSettings> read_flow_settings();
// The same, read afresh; a malformed value fails the calling test.
FlowSettings flow_settings(std::source_location loc = std::source_location::current());

// GOLDEN_TOOL_TIMEOUT's number: digits with an optional fraction, above 0
// and at most kMaxToolTimeoutSeconds; milliseconds rounded up.
inline constexpr long long kMaxToolTimeoutSeconds = 1000000;
std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text);

// GOLDEN_LEAK_TIMEOUT_MS's number: decimal digits only, 0 to 4294967295.
std::optional<uint32_t> parse_milliseconds(std::string_view text);

// ---- explained failures ----

// Bytes made readable on one line: `\\`, `\r`, `\t` and `\xNN` for other
// control bytes and for bytes outside valid UTF-8 (C1 controls included);
// printable UTF-8 stays as it is. keep_newlines leaves "\n" as it is.
std::string escape_bytes(std::string_view bytes, bool keep_newlines = false);

// What an explanation shows of long texts.
inline constexpr std::size_t kExplainMaxLines = 200;
inline constexpr std::size_t kExplainMaxBytes = 16 * 1024;

// A unified line diff of golden against actual (context of three lines),
// escaped, cut after kExplainMaxLines lines or kExplainMaxBytes bytes with
// the count of bytes left out; empty when both are equal.
std::string line_diff(std::string_view golden, std::string_view actual,
                      const std::string& golden_label);

// A tool's output as an indented block under a heading naming it, escaped
// and cut like the diff.
std::string output_block(std::string_view heading, std::string_view bytes);

// The block that follows a failure message under GOLDEN_EXPLAIN: the
// command, the suite's variables, how the tool ended, the golden file and
// what of the output bears on the check. Empty when explaining is off.
struct ExplainWhat {
    std::string golden_path = {};              // empty: no golden file involved
    std::optional<std::string> golden_stdout = std::nullopt;  // set: diff stdout against it
    bool show_stderr = false;
};
std::string explanation(const ToolOutput& out, const ExplainWhat& what);
std::string command_line_text(const ToolCommand& command);
std::string ending_text(const ToolOutput& out);

// ---- recording ----

// The golden file's path as the update report shows it, relative to the
// project root: tests/golden/vell/<file>.
std::string golden_display_path(std::string_view file_name);

// Writes bytes to the golden file <file_name> when they differ from what it
// holds: into a new file beside it (beside a link's target, the link kept),
// then renamed over it, so it is never seen half written. Writes "golden: updated <path>" or "golden: unchanged
// <path>" to the test's output; a failure leaves the old file as it was
// and fails the test with the path and the system's error.
void record_golden(std::string_view file_name, std::string_view bytes,
                   std::source_location loc = std::source_location::current());

}  // namespace golden
