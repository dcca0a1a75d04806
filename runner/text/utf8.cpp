#include "runner/text/text.h"

#include "runner/text/byte_words.h"
#include "runner/text/hex_escape.h"

namespace runner {
namespace {

// Length of the well-formed sequence starting at s[i], or 0 when ill-formed;
// `consumed` is the length of the maximal ill-formed prefix in that case.
size_t well_formed_length(std::string_view s, size_t i, size_t& consumed) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    consumed = 1;
    if (c < 0x80) return 1;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char t = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (t < l || t > h) return 0;
        consumed = k + 1;
    }
    return need + 1;
}

// The index of the first byte at or after i that is not ASCII (or the
// size): eight bytes at a time while they are all ASCII.
size_t skip_ascii(std::string_view s, size_t i) {
    while (i + 8 <= s.size() && !byte_words::any_high(byte_words::at(s, i))) i += 8;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace

// Well-formed stretches are copied whole; only an ill-formed sequence
// interrupts them with its U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_utf8_lossy(out, bytes);
    return out;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
    size_t i = 0, copied = 0;
    while ((i = skip_ascii(bytes, i)) < bytes.size()) {
        size_t consumed;
        size_t n = well_formed_length(bytes, i, consumed);
        if (n) {
            i += n;
            continue;
        }
        out.append(bytes.substr(copied, i - copied));
        out.append("\xEF\xBF\xBD");
        i += consumed;
        copied = i;
    }
    out.append(bytes.substr(copied));
}

std::string visible_controls(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto visible = [&](unsigned code) { append_hex_escape(out, "\\u{", code, 1, "}"); };
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
                visible(c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        size_t consumed;
        size_t n = well_formed_length(bytes, i, consumed);
        if (n == 0) n = consumed;  // ill-formed: passed on untouched
        // U+0080..U+009F are the two-byte sequences C2 80..C2 9F.
        const unsigned char next = n == 2 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        if (c == 0xC2 && n == 2 && next <= 0x9F) {
            visible(next);
        } else {
            out.append(bytes.substr(i, n));
        }
        i += n;
    }
    return out;
}

size_t utf8_sequence(std::string_view bytes, char32_t& code_point) {
    if (bytes.empty()) return 0;
    size_t consumed;
    size_t n = well_formed_length(bytes, 0, consumed);
    if (n == 0) return 0;
    const auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    code_point = b(0) & kLeadBits[n];
    for (size_t k = 1; k < n; ++k) code_point = (code_point << 6) | (b(k) & 0x3F);
    return n;
}

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while ((i = skip_ascii(bytes, i)) < bytes.size()) {
        size_t consumed;
        size_t n = well_formed_length(bytes, i, consumed);
        if (!n) return false;
        i += n;
    }
    return true;
}

}  // namespace runner
