// The one writer of hexadecimal escapes (such as "\u{1b}" and "\u001b"),
// for the text helpers that make them.
#pragma once

#include <string>
#include <string_view>

namespace runner {

// Appends prefix, code in lower-case hexadecimal with at least min_digits
// digits, then suffix.
void append_hex_escape(std::string& out, std::string_view prefix, unsigned code,
                       unsigned min_digits, std::string_view suffix = {});

}  // namespace runner
