// The capability expander, over a capability string and its parameters.
//
// Input: NUL-separated items: the capability string, then up to nine
// parameters. A parameter "#<decimal>" that reads as a 32-bit number is that
// number; any other item is a string. Checks: the expansion is repeatable,
// an escape-free string is copied as it is, only %P<name> writes
// the static variable <name>, and the output stays within the width bounds.
//
// The same bytes, read as numbers and choices, also make one conversion of
// %p1 ("%p1%:-08.3x"), which must print what the C library's printf prints
// for the same conversion.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/check.h"
#include "runner/terminal/expand.h"

namespace {

using fuzz::check;
using runner::CapabilityValue;
using runner::CapabilityVariables;

CapabilityValue parameter(const std::string& item) {
    if (item.size() > 1 && item[0] == '#') {
        int32_t number = 0;
        auto [end, ec] = std::from_chars(item.data() + 1, item.data() + item.size(), number);
        if (ec == std::errc() && end == item.data() + item.size()) return number;
    }
    return item;
}

// The statics a run starts from: a few set, so that %g and %P have
// something to read and to overwrite.
CapabilityVariables starting_statics() {
    CapabilityVariables v;
    v.statics[0] = int32_t{7};
    v.statics[1] = std::string("bee");
    return v;
}

template <class T>
std::string printf_text(const std::string& format, T value) {
    int n = std::snprintf(nullptr, 0, format.c_str(), value);
    check(n >= 0, "printf takes the format " + format);
    std::string printed(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(printed.data(), printed.size(), format.c_str(), value);
    printed.resize(static_cast<size_t>(n));
    return printed;
}

// One conversion with flags, width and precision read from the input,
// limited to the flags C defines for that conversion, written both as a
// capability ("%p1%:-08.3x") and as a printf format ("%-08.3x").
void compare_with_printf(FuzzedDataProvider& in) {
    const char conversion = in.PickValueInArray({'d', 'o', 'x', 'X', 's'});
    const std::string_view allowed = conversion == 'd' ? "-+ " : conversion == 's' ? "-" : "-#";
    std::string spec;
    for (char flag : allowed) {
        if (in.ConsumeBool()) spec += flag;
    }
    // '0' ends the flags in a capability; C leaves it undefined with %s.
    if (conversion != 's' && in.ConsumeBool()) spec += '0';
    const bool wide = in.ConsumeProbability<float>() < 0.05f;
    const uint32_t limit = wide ? runner::kMaxFormatWidth : 300;
    if (in.ConsumeBool()) spec += std::to_string(in.ConsumeIntegralInRange<uint32_t>(0, limit));
    if (in.ConsumeBool()) {
        spec += '.';
        if (in.ConsumeBool()) spec += std::to_string(in.ConsumeIntegralInRange<uint32_t>(0, limit));
    }
    spec += conversion;

    std::vector<CapabilityValue> params;
    std::string printed;
    const std::string format = "%" + spec;
    if (conversion == 's') {
        std::string text = in.ConsumeRandomLengthString(64);
        std::erase(text, '\0');  // printf's strings end at a NUL
        params.emplace_back(text);
        printed = printf_text(format, text.c_str());
    } else {
        const int32_t number = in.ConsumeIntegral<int32_t>();
        params.emplace_back(number);
        printed = conversion == 'd' ? printf_text(format, number)
                                    : printf_text(format, static_cast<unsigned>(number));
    }
    CapabilityVariables variables;
    runner::Result<std::string> expanded =
        runner::expand_capability("%p1%:" + spec, params, variables);
    check(expanded.ok(), "every conversion C defines is accepted: " + format);
    check(*expanded == printed, "a conversion prints as printf does: " + format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    compare_with_printf(provider);

    std::vector<std::string> items = fuzz::split_on_nul(fuzz::as_text(data, size));
    if (items.empty()) return 0;
    const std::string& capability = items[0];
    std::vector<CapabilityValue> params;
    size_t longest_param = 0;
    for (size_t i = 1; i < items.size() && params.size() < 9; ++i) {
        params.push_back(parameter(items[i]));
        longest_param = std::max(longest_param, items[i].size());
    }

    CapabilityVariables variables = starting_statics();
    runner::Result<std::string> first = runner::expand_capability(capability, params, variables);
    CapabilityVariables fresh = starting_statics();
    runner::Result<std::string> second = runner::expand_capability(capability, params, fresh);

    check(first.ok() == second.ok(), "an expansion is repeatable");
    check(variables.statics == fresh.statics, "an expansion changes the statics the same way");
    const CapabilityVariables before = starting_statics();
    for (char name = 'A'; name <= 'Z'; ++name) {
        if (capability.find(std::string("%P") + name) != std::string::npos) continue;
        check(variables.statics[name - 'A'] == before.statics[name - 'A'],
              std::string("only %P") + name + " writes the static variable " + name);
    }
    if (!first) {
        check(first.error().kind == runner::ErrorKind::InvalidData, "failures are InvalidData");
        check(first.error().message == second.error().message, "the same failure each time");
        return 0;
    }
    check(*first == *second, "the same output each time");
    if (capability.find('%') == std::string::npos) {
        check(*first == capability, "a string without escapes is copied as it is");
    }
    // No loops in the language: each byte of the capability writes at most
    // one field, at most the widest width or precision plus a sign and
    // prefix, or a whole string parameter (the statics hold short ones).
    const size_t widest_field = runner::kMaxFormatWidth + 2 + std::max<size_t>(longest_param, 16);
    check(first->size() <= capability.size() * widest_field, "the output is bounded");
    return 0;
}
