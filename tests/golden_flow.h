// The suite's workflow switches: explained failures (GOLDEN_EXPLAIN, in
// golden_explain.h), golden files re-recorded from the tool (GOLDEN_UPDATE),
// a time limit for every tool run (GOLDEN_TOOL_TIMEOUT) and the homes of
// failing tests kept (GOLDEN_KEEP_HOME, in golden_keep.h). All off unless
// their variable is set. With them, how long a tool's outputs are still read
// after it exited (GOLDEN_LEAK_TIMEOUT_MS, one second unless set), and how
// much of each output one run may hold (GOLDEN_OUTPUT_LIMIT, 256 MiB unless set).
// FlowSettings, the switches read, is in golden_base.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "runner/result.h"
#include "tests/golden_base.h"

namespace golden {

// GOLDEN_OUTPUT_LIMIT as failure messages name it: "GOLDEN_OUTPUT_LIMIT
// (1K = 1024 bytes)", "(100 bytes)", "(256M = 268435456 bytes, the default)"
// when unset.
std::string output_limit_words(const FlowSettings& settings);

// The settings from the environment, or an error whose message refuses them
// (naming the variable and its value). main() asks before any test runs.
runner::Result<FlowSettings> read_flow_settings();
// The settings in force (set_flow_settings, flow_settings) are in
// golden_base.h: every part of the suite reads them.

// GOLDEN_TOOL_TIMEOUT's number: digits with an optional fraction, above 0
// and at most kMaxToolTimeoutSeconds; milliseconds rounded up.
inline constexpr long long kMaxToolTimeoutSeconds = 1000000;
std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text);

// GOLDEN_OUTPUT_LIMIT's number: decimal digits, optionally followed by K,
// M or G (times 1024, 1024^2, 1024^3); above 0 and at most 1024G.
std::optional<uint64_t> parse_byte_count(std::string_view text);

// GOLDEN_LEAK_TIMEOUT_MS's number: decimal digits only, 0 to 4294967295.
std::optional<uint32_t> parse_milliseconds(std::string_view text);

// ---- recording ----

// The golden file's path as the update report shows it, relative to the
// project root: tests/golden/vell/<file>.
std::string golden_display_path(std::string_view file_name);

// Writes bytes to the golden file <file_name> when they differ from what it
// holds: into a new file beside it (beside a link's target, the link kept),
// then renamed over it, so it is never seen half written. Writes "golden: updated <path>" or "golden: unchanged
// <path>" as a note of the test (runner::write_note: its output, or stderr beside a JSON or JUnit report); a failure leaves the old file as it was
// and fails the test with the path and the system's error.
void record_golden(std::string_view file_name, std::string_view bytes,
                   std::source_location loc = std::source_location::current());

// Whether the run's exit value can be recorded as an exit code: not when it
// has none (a signal) or reports an unhandled exception (Windows).
bool has_exit_code(const ToolOutput& out);
// Why it cannot: "the tool has no exit status (ended by signal 11 (SIGSEGV))".
std::string no_exit_code_text(const ToolOutput& out);

// The golden files this process has written so far, as the update report
// shows them, sorted.
std::vector<std::string> updated_golden_files();
// What a recording run says after its summary: "golden: updated <path>" for
// each file written, or that none changed.
std::string update_summary();

}  // namespace golden
