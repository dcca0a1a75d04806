/*
 * Builds the help text: a usage line, one row group for each shown option, then a fixed closing
 * text. render_help walks the option table in order, and help_row_group lays out each entry with
 * its names on the left and the wrapped description starting at kNameColumn. Widths are counted in
 * code points, so non-ASCII text stays aligned as long as each code point fills one column.
 */
#include "runner/options/help.h"

#include <string_view>
#include <vector>

#include "runner/options/options.h"
#include "runner/text/text.h"

namespace runner {
namespace {

constexpr std::size_t kNameColumn = 24;
// Counts the description alone, so a full line is 24 + 54 = 78 characters wide.
constexpr std::size_t kRowWidth = 54;

// Width in characters (UTF-8 code points), not bytes.
std::size_t width(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        // Bytes of the form 10xxxxxx continue a character and are skipped: a two-byte letter
        // counts as one.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_ascii_space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_ascii_space(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Every stored line is wrapped on its own; lines without words give no row
// (a carriage return before a line's end is white space like any other).
std::vector<std::string> wrap_description(std::string_view description) {
    std::vector<std::string> rows;
    for (const TextLine& line : split_lines(trim_ascii_space(description))) {
        std::string row;
        for (std::string_view word : split_words(line.text)) {
            // The joining space counts: a 50-character row still takes a 3-character word (50 + 1
            // + 3 = 54) but not a 4-character one. A word longer than kRowWidth is not split; it
            // gets a row of its own and overruns the width.
            if (row.empty()) {
                row = word;
            } else if (width(row) + 1 + width(word) <= kRowWidth) {
                row += ' ';
                row += word;
            } else {
                rows.push_back(std::move(row));
                // The move left row in an unspecified state, so it must be assigned before it is
                // read again.
                row = word;
            }
        }
        if (!row.empty()) rows.push_back(std::move(row));
    }
    return rows;
}

constexpr std::string_view kClosingText =
    "\n\n"
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    a TestDescriptor entry - Declares a test in the static test table; its\n"
    "        test_fn takes no arguments and returns an int status (0 passes).\n"
    "    a benchmark entry - Declares a benchmark; its function takes one\n"
    "        argument, the benchmark handle. This runner's tables hold none.\n"
    "    expected_failure = Any or WithText - The test (also a table entry)\n"
    "        passes only if it fails by raising a failure; with WithText the\n"
    "        failure message must contain the given text.\n"
    "    ignore = true - The test is skipped in normal runs (ignore_message may\n"
    "        say why); --ignored or --include-ignored runs it.\n";

}  // namespace

std::string help_row_group(const OptionEntry& entry) {
    std::string row = "    ";
    if (!entry.short_name.empty()) {
        row += '-';
        row += entry.short_name;
        row += entry.long_name.empty() ? " " : ", ";
    } else {
        // Four spaces stand in for "-x, ", so long names start at the same place with or without a
        // one-character letter.
        row += "    ";
    }
    if (!entry.long_name.empty()) {
        row += "--";
        row += entry.long_name;
        row += ' ';
    }
    if (entry.arity != OptionArity::Flag) row += entry.hint;

    const std::string indent(kNameColumn, ' ');
    std::size_t used = width(row);
    // At exactly 24 no gap would be left, so the description moves to the next line; at 23 one
    // space still separates them.
    if (used >= kNameColumn) {
        row += '\n';
        row += indent;
    } else {
        row.append(kNameColumn - used, ' ');
    }

    std::vector<std::string> rows = wrap_description(entry.description);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            row += '\n';
            row += indent;
        }
        row += rows[i];
    }
    return row;
}

std::string render_help(const std::string& program_name) {
    std::string text = "Usage: " + program_name + " [OPTIONS] [FILTERS...]\n\nOptions:\n";
    const auto& table = option_table();
    // Only the leading kShownOptionCount entries are listed, so an entry's place in the table
    // decides whether it appears here.
    for (std::size_t i = 0; i < kShownOptionCount; ++i) {
        if (i > 0) text += '\n';
        text += help_row_group(table[i]);
    }
    // Ends the last option's row; the two newlines that open kClosingText then give two blank
    // lines.
    text += '\n';
    text += kClosingText;
    return text;
}

}  // namespace runner
