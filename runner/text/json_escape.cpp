#include <cstdint>

#include "runner/text/byte_words.h"
#include "runner/text/hex_escape.h"
#include "runner/text/text.h"

namespace runner {
namespace {

// Whether any of the eight bytes may need an escape: a control character,
// DEL, '"' or '\\'.
bool may_need_escape(uint64_t word) {
    using namespace byte_words;
    return (any_below(word, 0x20) | any_equal(word, '"') | any_equal(word, '\\') |
            any_equal(word, 0x7F)) != 0;
}

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: append_hex_escape(out, "\\u", c, 4);
    }
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '"' || c == '\\'; }

// Runs of bytes that need no escape are copied whole; non-ASCII bytes and
// "/" stay as they are.
void append_escaped(std::string& out, std::string_view text, const TextFlush& flush) {
    size_t copied = 0;  // text before this is in out
    const auto copy_to = [&](size_t end) {
        out.append(text.substr(copied, end - copied));
        copied = end;
        if (flush && out.size() >= kTextPiece) flush(out);
    };
    for (size_t i = 0; i < text.size();) {
        if (flush && i - copied >= kTextPiece) copy_to(i);
        if (i + 8 <= text.size()) {
            if (!may_need_escape(byte_words::at(text, i))) {
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c)) {
            ++i;
            continue;
        }
        copy_to(i);
        append_escape(out, c);
        copied = ++i;
    }
    copy_to(text.size());
}

}  // namespace

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, {});
    return out;
}

void append_json_string(std::string& out, std::string_view bytes, const TextFlush& flush) {
    if (is_valid_utf8(bytes)) return append_escaped(out, bytes, flush);
    append_escaped(out, utf8_lossy(bytes), flush);
}

}  // namespace runner
