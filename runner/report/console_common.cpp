/*
 * Builds the fixed lines and summary sections of a console report and writes coloured words and
 * the final verdict to the terminal. Sections collect in a text buffer owned by the caller, which
 * can then be handed to the result line as the part that goes before it. Only a very large output
 * makes a section write to the terminal early. A failed write ends the function at once and its
 * error goes back to the caller.
 */
#include "runner/report/console_common.h"

#include <algorithm>
#include <cstdio>

#include "runner/text/text.h"

namespace runner::console {

Result<void> write_text(ColorTerminal& out, std::string_view text) { return out.write(text); }

Result<void> write_colored(ColorTerminal& out, std::string_view word, uint8_t color) {
    if (auto r = out.set_foreground(color); !r) return r.error();
    if (auto r = out.write(word); !r) return r;
    if (auto r = out.reset_colors(); !r) return r.error();
    return {};
}

std::string listed_line(const TestDescriptor& test, std::string_view kind_word) {
    std::string line(test.name);
    line += ": ";
    line += kind_word;
    line += "\n";
    return line;
}

std::string run_started_line(uint64_t test_count, std::optional<uint64_t> shuffle_seed) {
    std::string line =
        "\nrunning " + std::to_string(test_count) + (test_count == 1 ? " test" : " tests");
    if (shuffle_seed) line += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
    line += "\n";
    return line;
}

std::string running_long_line(const TestDescriptor& test) {
    return "test " + std::string(test.name) + " has been running for over " +
           std::to_string(kLongRunningSeconds) + " seconds\n";
}

// On success the caller still has to write what is left in text. On an error part of the section
// may already be on the terminal.
Result<void> add_section(ColorTerminal& out, std::string& text, std::string_view title,
                         const std::vector<ReportedTest>& entries, bool controls_visible) {
    // An output this large that needs no decoding is not copied into text.
    constexpr std::size_t kWrittenWhere = std::size_t{1} << 20;
    const auto written_where = [&](const std::string& output) {
        // The cheap tests come first, so the byte scan for valid UTF-8 runs here only for outputs
        // of at least 1048576 bytes.
        return output.size() >= kWrittenWhere && !controls_visible && is_valid_utf8(output);
    };
    const std::string heading = "\n" + std::string(title) + ":\n";
    // Holds views, not copies, so entries must stay unchanged until the end. Sorting it leaves
    // entries alone: the output blocks keep the order of entries, and only the closing list is
    // sorted.
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    // Sized up front (with room for the start of the result line), so that
    // the other outputs are copied once, straight into the text.
    std::size_t size = 2 * heading.size() + 1 + 64;
    for (const auto& entry : entries) {
        names.push_back(entry.test.name);
        // Each name appears in its block's heading and in the closing list. The fixed text around
        // the two is 24 bytes, so 30 leaves a little room.
        size += 2 * entry.test.name.size() + 30;
        if (entry.output.size() < kWrittenWhere) size += entry.output.size();
    }
    text.reserve(text.size() + size);

    text += heading;
    bool blocks = false;
    for (const auto& entry : entries) {
        if (entry.output.empty()) continue;
        // The blank line comes once, before the first block; when every output is empty, the two
        // headings follow each other directly.
        if (!blocks) text += "\n", blocks = true;
        text += "---- ";
        text += entry.test.name;
        text += " stdout ----\n";
        if (written_where(entry.output)) {
            // The text so far, then the output from where the run state holds it.
            if (auto r = write_text(out, text); !r) return r;
            // Without this the part just written would go out a second time with the rest of the
            // section.
            text.clear();
            if (auto r = write_text(out, entry.output); !r) return r;
        } else if (!controls_visible && is_valid_utf8(entry.output)) {
            text += entry.output;  // already what the lossy decoding would give
        } else {
            std::string decoded = utf8_lossy(entry.output);
            // Control characters are made visible after decoding, so that step works on valid
            // UTF-8.
            text += controls_visible ? visible_controls(decoded) : decoded;
        }
        // Added even when the output ends in a newline, which then leaves a blank line between
        // blocks.
        text += "\n";
    }
    std::sort(names.begin(), names.end());  // string_view compares bytes
    text += heading;
    for (auto name : names) {
        text += "    ";
        text += name;
        text += "\n";
    }
    return {};
}

// A false result is a run with failed tests, while an error means the terminal could not be
// written. Only failed counts decide, so a run of no tests succeeds.
Result<bool> write_result_line(ColorTerminal& out, std::string before, const RunState& state) {
    const bool success = state.failed == 0;
    before += "\ntest result: ";
    if (auto r = write_text(out, before); !r) return r.error();
    if (auto r = write_colored(out, success ? "ok" : "FAILED", success ? kGreen : kRed); !r) {
        return r.error();
    }
    std::string rest = ". " + std::to_string(state.passed) + " passed; " +
                       std::to_string(state.failed) + " failed; " + std::to_string(state.ignored) +
                       " ignored; " + std::to_string(state.measured) + " measured; " +
                       std::to_string(state.filtered_out) + " filtered out";
    // Without a run time the line ends after the counts. With one, 1.234 seconds shows as "1.23s".
    if (state.run_time) {
        char secs[64];
        std::snprintf(secs, sizeof secs, "%.2f", state.run_time->as_secs_f64());
        rest += "; finished in ";
        rest += secs;
        rest += "s";
    }
    rest += "\n\n";
    if (auto r = write_text(out, rest); !r) return r.error();
    return success;
}

}  // namespace runner::console
