/*
 * Writes a number in hexadecimal between a prefix and a suffix, counting its digits first so they
 * can go out highest first.
 */
#include "runner/text/hex_escape.h"

namespace runner {

void append_hex_escape(std::string& out, std::string_view prefix, unsigned code,
                       unsigned min_digits, std::string_view suffix) {
    static const char hex[] = "0123456789abcdef";
    // Starts at one so that code 0 still gets a digit.
    unsigned digits = 1;
    while (digits < 2 * sizeof code && (code >> (4 * digits)) != 0) ++digits;
    if (digits < min_digits) digits = min_digits;
    out += prefix;
    for (unsigned d = digits; d-- > 0;) out.push_back(hex[(code >> (4 * d)) & 0xF]);
    out += suffix;
}

}  // namespace runner
