/*
 * Holds the option table as a compile-time constant and hands out references into it. A row is
 * found by casting its OptionId to an index, so there is no search and no setup call. The rows are
 * views of string literals, so the references and the text behind them stay valid for the whole
 * run. Only the display name is built as a new string.
 */
#include "runner/options/option_table.h"

namespace runner {
namespace {

using enum OptionArity;

// Lines after the first of a long description are stored indented by
// twelve spaces; the help layout trims them away.
#define GV_NEXT "\n            "

// The macro is a string literal, so the compiler joins it with its neighbours into one constant.
// The first line carries no indent, the later ones do.
constexpr std::string_view kColorDescription =
    "Configure coloring of output:" GV_NEXT
    "auto   = colorize if stdout is a tty and tests are run on serially (default);" GV_NEXT
    "always = always colorize output;" GV_NEXT "never  = never colorize output;";

constexpr std::string_view kFormatDescription =
    "Configure formatting of output:" GV_NEXT "pretty = Print verbose output;" GV_NEXT
    "terse  = Display one character per test;" GV_NEXT "json   = Output a json document;" GV_NEXT
    "junit  = Output a JUnit document";

constexpr std::string_view kZDescription =
    "Enable nightly-only flags:" GV_NEXT "unstable-options = Allow use of experimental features";

// Two GV_NEXT in a row make a line holding only the twelve spaces, which separates the paragraphs.
constexpr std::string_view kReportTimeDescription =
    "Show execution time of each test." GV_NEXT GV_NEXT
    "Threshold values for colorized output can be configured via" GV_NEXT
    "`TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and" GV_NEXT
    "`TEST_TIME_DOCTEST` environment variables." GV_NEXT GV_NEXT
    "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`." GV_NEXT
    "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time" GV_NEXT
    "is 0.5 seconds, and the critical time is 2 seconds." GV_NEXT GV_NEXT
    "Not available for --format=terse";

// Unlike the other descriptions, this one ends in GV_NEXT, so its text closes with a line break
// and twelve spaces.
constexpr std::string_view kEnsureTimeDescription =
    "Treat excess of the test execution time limit as error." GV_NEXT GV_NEXT
    "Threshold values for this option can be configured via" GV_NEXT
    "`TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and" GV_NEXT
    "`TEST_TIME_DOCTEST` environment variables." GV_NEXT GV_NEXT
    "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`." GV_NEXT GV_NEXT
    "`CRITICAL_TIME` here means the limit that should not be exceeded by test." GV_NEXT;

#undef GV_NEXT

// Row order must match OptionId, since lookups go by position: include-ignored is 0, nocapture is
// 23. Add, remove or move a row and its enumerator together. One row too many does not compile,
// but one too few leaves an empty entry at the end, and two swapped rows go unnoticed by the
// compiler. nocapture must stay last, because kShownOptionCount is its position and cuts the help
// text there.
constexpr std::array<OptionEntry, kOptionCount> kTable{{
    {"", "include-ignored", "", Flag, "Run ignored and not ignored tests"},
    {"", "ignored", "", Flag, "Run only ignored tests"},
    {"", "force-run-in-process", "", Flag,
     "Force tests to run inside the runner's process when a failure would abort the process"},
    {"", "exclude-should-panic", "", Flag,
     "Exclude tests whose expected_failure is set (tests expected to fail)"},
    {"", "test", "", Flag, "Run tests and not benchmarks"},
    {"", "bench", "", Flag, "Run benchmarks instead of tests"},
    {"", "list", "", Flag, "List all tests and benchmarks"},
    {"", "fail-fast", "", Flag, "Don't start new tests after the first failure"},
    {"h", "help", "", Flag, "Display this message"},
    {"", "logfile", "PATH", Single, "Write logs to the specified file (deprecated)"},
    {"", "no-capture", "", Flag,
     "don't capture stdout/stderr of each task, allow printing directly"},
    {"", "test-threads", "n_threads", Single,
     "Number of threads used for running tests in parallel"},
    {"", "skip", "FILTER", Repeatable,
     "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    {"q", "quiet", "", Flag,
     "Display one character per test instead of one line. Alias to --format=terse"},
    {"", "exact", "", Flag, "Exactly match filters rather than by substring"},
    {"", "color", "auto|always|never", Single, kColorDescription},
    {"", "format", "pretty|terse|json|junit", Single, kFormatDescription},
    {"", "show-output", "", Flag, "Show captured stdout of successful tests"},
    {"Z", "", "unstable-options", Single, kZDescription},
    {"", "report-time", "", Flag, kReportTimeDescription},
    {"", "ensure-time", "", Flag, kEnsureTimeDescription},
    {"", "shuffle", "", Flag, "Run tests in random order"},
    {"", "shuffle-seed", "SEED", Single,
     "Run tests in random order; seed the random number generator with SEED"},
    {"", "nocapture", "", Flag, "Deprecated, use `--no-capture`"},
}};

}  // namespace

const std::array<OptionEntry, kOptionCount>& option_table() { return kTable; }

// The index is not checked, so id must name a real option. Count is the table's length, one past
// the last row.
const OptionEntry& option_entry(OptionId id) { return kTable[static_cast<std::size_t>(id)]; }

// The help row has both names and gives "help"; the Z row has no long name and gives "Z".
std::string option_display_name(const OptionEntry& entry) {
    return std::string(entry.long_name.empty() ? entry.short_name : entry.long_name);
}

}  // namespace runner
