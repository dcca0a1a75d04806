#include "runner/terminal/padding.h"

namespace runner {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string without_padding(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '$') {
            out += s[i++];
            continue;
        }
        ++i;
        // "$" not followed by "<": it and the byte after it are text.
        if (i == s.size() || s[i] != '<') {
            out += '$';
            if (i < s.size()) out += s[i++];
            continue;
        }
        ++i;
        // A delay starts with a digit or '.', and only counts when a '>'
        // follows somewhere; otherwise "$<" is text and the scan goes on
        // right after it.
        if (i == s.size() || (!is_digit(s[i]) && s[i] != '.') ||
            s.find('>', i) == std::string_view::npos) {
            out += "$<";
            continue;
        }
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i < s.size() && s[i] == '.') {
            ++i;
            while (i < s.size() && is_digit(s[i])) ++i;
        }
        while (i < s.size() && (s[i] == '*' || s[i] == '/')) ++i;
        // The byte that closes the delay is dropped with it: normally '>',
        // and whatever stands there in a malformed one such as "$<2x>".
        if (i < s.size()) ++i;
    }
    return out;
}

}  // namespace runner
