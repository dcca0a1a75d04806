// The argument grammar: long and short options, grouped letters, attached
// values, "--", and free arguments. It only records what was given; the
// settings are judged afterwards.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runner/options/option_table.h"
#include "runner/result.h"

namespace runner {

struct GivenOption {
    unsigned count = 0;
    std::vector<std::string> values;  // one per occurrence of a valued option
};

struct ScannedArguments {
    std::array<GivenOption, kOptionCount> given;
    std::vector<std::string> free;  // name filters, in command-line order

    const GivenOption& operator[](OptionId id) const { return given[static_cast<std::size_t>(id)]; }
    bool has(OptionId id) const { return (*this)[id].count > 0; }
    // The value of a Single option that was given.
    const std::string* value(OptionId id) const {
        const auto& g = (*this)[id];
        return g.values.empty() ? nullptr : &g.values.front();
    }
};

// args: the arguments after the program path. Refuses the first bad
// argument in command-line order (the error's message).
Result<ScannedArguments> scan_arguments(std::span<const std::string> args);

// The first Flag or Single option, in table order, that was given more
// than once; nullopt when there is none.
std::optional<std::string> repeat_refusal(const ScannedArguments& arguments);

}  // namespace runner
