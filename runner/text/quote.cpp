/*
 * Builds a quoted, escaped copy of a text byte by byte; bytes from 0x80 up pass unchanged, which
 * keeps UTF-8 intact.
 */
#include "runner/text/hex_escape.h"
#include "runner/text/text.h"

namespace runner {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    // Unsigned, because a negative char would pass the c < 0x20 test and be escaped.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    append_hex_escape(out, "\\u{", c, 1, "}");
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace runner
