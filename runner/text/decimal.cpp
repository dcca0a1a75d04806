#include <charconv>
#include <cmath>
#include <cstdlib>

#include "runner/text/text.h"

namespace runner {

// std::to_chars in scientific form yields the shortest round-trip digits;
// the fixed form would print large integral values exactly (1e23 as
// 99999999999999991611392), so the digits are placed by hand instead.
std::string shortest_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return "0";  // also for -0

    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));

    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    long exponent = std::strtol(std::string(sci.substr(e + 1)).c_str(), nullptr, 10);

    // Digits before the decimal point.
    long point = exponent + 1;
    long n = static_cast<long>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<size_t>(point - n), '0');
    } else {
        out.append(digits, 0, static_cast<size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(point));
    }
    return out;
}

}  // namespace runner
