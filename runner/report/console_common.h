// Pieces shared by the two console report styles (pretty and terse): the
// colour numbers, coloured words, the fixed lines, the summary sections and
// the result line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/report/report_writer.h"
#include "runner/result.h"
#include "runner/terminal/terminal.h"
#include "runner/test_descriptor.h"

namespace runner::console {

// Terminal colour numbers.
inline constexpr uint8_t kRed = 1;
inline constexpr uint8_t kGreen = 2;
inline constexpr uint8_t kYellow = 3;

// Writes the text; it reaches standard output at once (writes are
// unbuffered), so progress shows while tests run.
Result<void> write_text(ColorTerminal& out, std::string_view text);
// Colour on, the word, colour reset (a plain terminal writes just the word).
Result<void> write_colored(ColorTerminal& out, std::string_view word, uint8_t color);

// name + ": " + kind word, one line.
std::string listed_line(const TestDescriptor& test, std::string_view kind_word);
// The blank line and "running N tests" (with the shuffle seed when there is one).
std::string run_started_line(uint64_t test_count, std::optional<uint64_t> shuffle_seed);
std::string running_long_line(const TestDescriptor& test);

// Adds a summary section to the report: its title, the output blocks of
// entries that printed something, the title again and the entry names in
// byte order. Outputs are decoded lossily; with controls_visible their
// control characters are also written visibly, so that they cannot act on
// the terminal. The section goes into text, each output copied once; an
// output of 1 MiB or more that needs no decoding is never copied: text is
// written out first, then the output from where it is held, and text goes
// on from there (empty).
Result<void> add_section(ColorTerminal& out, std::string& text, std::string_view title,
                         const std::vector<ReportedTest>& entries, bool controls_visible);

// Writes `before` (usually the assembled sections) together with the start of
// the result line, then the coloured verdict and the counts. Returns whether
// the run succeeded.
Result<bool> write_result_line(ColorTerminal& out, std::string before, const RunState& state);

}  // namespace runner::console
