// What every part of the golden suite stands on: a tool's run as the checks
// see it, where the project and its golden files are, the workflow settings
// in force, and how a run's end and a bash word are written. It calls
// nothing else in tests/: the suite, its switches, its explanations and its
// kept homes all call down to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "runner/platform/process.h"

namespace golden {

using ToolCommand = runner::platform::Command;

struct ToolOutput {
    std::optional<uint32_t> status;  // none when the child had no exit value
    std::optional<int> signal;       // the signal that ended it, when known
    std::string stdout_bytes;
    std::string stderr_bytes;
    ToolCommand command;  // as it was run
    // The exit value read as signed 32-bit; -1 when there is none.
    int32_t exit_code() const;
};

std::string project_root();
// tests/golden/vell under the project root.
std::string golden_dir();

// The text as one bash word: quoted only when it holds a character outside
// A-Za-z0-9_./:+@%=,- (or is empty), so an ordinary path stays as it is.
std::string bash_word(const std::string& text);

// "signal N (NAME)", or "signal N" where the system has no name for it.
std::string signal_text(int signal);
// "exit status N" (with the exception an exit value reports, where the
// system has such values), "ended by signal N (NAME)", or "ended without an
// exit status".
std::string ending_text(const ToolOutput& out);

// ---- the workflow settings in force (read by golden_flow.h) ----

inline constexpr uint32_t kDefaultOutputGraceMs = 1000;
// Far above what the tool prints (its golden outputs are a line or two),
// and low enough that the dearest failure of an output just below it, a
// stdout mismatch whose message lists five bytes of text per byte, stays
// near 1.5 GiB rather than exhausting a shared machine.
inline constexpr uint64_t kDefaultOutputLimit = uint64_t{256} << 20;
inline constexpr const char* kDefaultOutputLimitText = "256M";

struct FlowSettings {
    bool explain = false;
    bool update = false;
    bool keep_home = false;
    std::optional<std::chrono::milliseconds> tool_timeout;
    std::string tool_timeout_text;  // the value as given, for messages
    uint32_t output_grace_ms = kDefaultOutputGraceMs;
    uint64_t output_limit = kDefaultOutputLimit;  // bytes, per output of a run
    std::string output_limit_text;                // the value as given; empty: the default
};

// The settings in force, read once: main reads them before any test runs
// and sets them here, before any thread starts; every check reads this copy.
void set_flow_settings(FlowSettings settings);
const FlowSettings& flow_settings();

}  // namespace golden
