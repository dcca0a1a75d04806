// The capability expander, over a capability string and its parameters.
//
// Input: NUL-separated items: the capability string, then up to nine
// parameters. A parameter "#<decimal>" that reads as a 32-bit number is that
// number; any other item is a string. Checks: the expansion is repeatable,
// an escape-free string is copied as it is, only %P writes the static
// variables, the output stays within the width bounds, and a capability that
// is one conversion of %p1 ("%p1%:-08.3x") prints what the C library's
// printf prints for the same conversion.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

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

// When `capability` is "%p1%" plus one conversion whose flags C defines for
// that conversion, the printf format for it ("%-08.3x"); else empty.
std::string printf_format(std::string_view capability) {
    constexpr std::string_view lead = "%p1%";
    if (!capability.starts_with(lead) || capability.size() < lead.size() + 1) return {};
    std::string_view spec = capability.substr(lead.size());
    if (spec.front() == ':') spec.remove_prefix(1);
    if (spec.empty()) return {};
    const char conversion = spec.back();
    std::string_view body = spec.substr(0, spec.size() - 1);
    std::string_view flags = body.substr(0, body.find_first_not_of("-+# 0"));
    std::string_view allowed = conversion == 'd'   ? "-+ 0"
                               : conversion == 's' ? "-"
                                                   : "-#0";
    if (std::string_view("doxXs").find(conversion) == std::string_view::npos) return {};
    if (flags.find_first_not_of(allowed) != std::string_view::npos) return {};
    std::string_view rest = body.substr(flags.size());
    if (rest.find_first_not_of("0123456789.") != std::string_view::npos) return {};
    return "%" + std::string(spec);
}

template <class T>
std::string printf_text(const std::string& format, T value) {
    int n = std::snprintf(nullptr, 0, format.c_str(), value);
    check(n >= 0, "printf takes the format");
    std::string printed(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(printed.data(), printed.size(), format.c_str(), value);
    printed.resize(static_cast<size_t>(n));
    return printed;
}

void compare_with_printf(const std::string& format, const CapabilityValue& param,
                         const std::string& expanded) {
    std::string printed;
    if (const std::string* text = std::get_if<std::string>(&param)) {
        if (format.back() != 's') return;
        printed = printf_text(format, text->c_str());
    } else {
        int32_t number = std::get<int32_t>(param);
        if (format.back() == 's') return;
        printed = format.back() == 'd' ? printf_text(format, number)
                                       : printf_text(format, static_cast<unsigned>(number));
    }
    check(printed == expanded, "a single conversion prints as printf does: " + format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    if (capability.find("%P") == std::string::npos) {
        check(variables.statics == starting_statics().statics, "only %P writes a static variable");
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

    if (std::string format = printf_format(capability); !format.empty() && !params.empty()) {
        compare_with_printf(format, params[0], *first);
    }
    return 0;
}
