/*
 * Trims white space by narrowing a view over the caller's storage, so nothing is copied. One
 * trimmer tests single ASCII bytes, the other matches whole UTF-8 sequences from a table.
 */
#include <array>

#include "runner/text/text.h"

namespace runner {

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim_ascii_space(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    // Code points with the Unicode White_Space property, as UTF-8.
    static const std::array<std::string_view, 25> spaces = {
        "\t",           "\n",           "\v",
        "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80"};
    // One pass over the table is not enough when spaces are mixed: for " \tx" the tab entry is
    // tried before the space is gone, so a second pass removes the tab and a third finds nothing
    // left.
    bool changed = true;
    while (changed && !text.empty()) {
        changed = false;
        for (std::string_view s : spaces) {
            if (text.starts_with(s)) text.remove_prefix(s.size()), changed = true;
            // Tested on the already shortened text, so a lone space is not removed twice.
            if (text.ends_with(s)) text.remove_suffix(s.size()), changed = true;
        }
    }
    return text;
}

}  // namespace runner
