// The options the test executable accepts, in the order of the help text
// and of the repeat check.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

enum class OptionArity {
    Flag,        // no value, at most once
    Single,      // one value, at most once
    Repeatable,  // one value each time, any number of times
};

struct OptionEntry {
    std::string_view short_name;  // one character, or empty
    std::string_view long_name;   // empty when the option only has a letter
    std::string_view hint;        // shown for valued options
    OptionArity arity;
    std::string_view description;
};

// Positions in option_table(); the parser records what was given by them.
enum class OptionId : std::size_t {
    IncludeIgnored,
    Ignored,
    ForceRunInProcess,
    ExcludeShouldPanic,
    Test,
    Bench,
    List,
    FailFast,
    Help,
    Logfile,
    NoCapture,
    TestThreads,
    Skip,
    Quiet,
    Exact,
    Color,
    Format,
    ShowOutput,
    Z,
    ReportTime,
    EnsureTime,
    Shuffle,
    ShuffleSeed,
    Nocapture,  // the old spelling: accepted, never shown in the help
    Count,
};

inline constexpr std::size_t kOptionCount = static_cast<std::size_t>(OptionId::Count);
// The help text shows every entry before this one.
inline constexpr std::size_t kShownOptionCount = static_cast<std::size_t>(OptionId::Nocapture);

const std::array<OptionEntry, kOptionCount>& option_table();
const OptionEntry& option_entry(OptionId id);

// How messages name an option: its long name, or its letter when it has none.
std::string option_display_name(const OptionEntry& entry);

}  // namespace runner
