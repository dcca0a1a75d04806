// Explained failures (GOLDEN_EXPLAIN): what a failing check adds after its
// message to show why, and the renderings it uses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runner/result.h"
#include "tests/golden_base.h"

namespace golden {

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
// The command as bash words (bash_word), decoded as UTF-8, as the leak note
// and the time-limit message show it.
std::string command_line_text(const ToolCommand& command);
// One word as bash reads it, for showing: as it is when it needs no quotes,
// in single quotes ('\'' for a quote) when it holds nothing invisible, and
// in bash's $'...' form when it holds control characters or bytes outside
// valid UTF-8 (escaped as escape_bytes does, a quote as \'). Whatever the
// word, the text is visible, and bash reads it back as the same bytes.
std::string shown_word(std::string_view word);
// A bash script as bash reads it: its single-quoted parts that hold
// something invisible in the $'...' form, everything else as it is.
std::string shown_script(std::string_view script);
// The command line of the explanation: the one the tool received where the
// system hands over a single line (Windows), else the words as bash reads
// them.
std::string explained_command_line(const ToolCommand& command);

// A tool that could not be started: with explaining on, the error's text
// gains the block (the command, the file tried, whether it was looked up on
// PATH, why it could not start), so whichever test reports the error shows it.
// For a pipeline whose tool did not start, `started` names that tool: the
// file looked at is the tool's, not bash's.
runner::Error start_failure(runner::Error error, const ToolCommand& command,
                            const std::optional<std::string>& started = std::nullopt);

// The block of a missing ready file: the run that should have made it and
// what is under the home's .kiv instead. Empty when explaining is off.
std::string ready_file_explanation(const ToolOutput& out, const std::string& home,
                                   const std::string& ready);

// "Failed to read <path>: <error>", and with explaining on, for a golden
// file that does not exist, how to record it.
std::string golden_read_failure(const std::string& path, const runner::Error& error);

}  // namespace golden
