/*
 * Converts text between UTF-8 and UTF-16. All conversions to UTF-8 run through one decoder, which
 * joins surrogate pairs; they differ only in what becomes of an unpaired surrogate. The way back
 * cuts the input at surrogates stored as three bytes, restores each as a single code unit, and
 * sends the stretches between them through a lossy UTF-8 pass.
 */
#include "runner/platform/windows/wide.h"

#include "runner/text/text.h"

namespace runner::platform::win {
namespace {

// Does not check for surrogates, which is what lets Keep write one as three bytes. For example
// 0x20AC takes the third branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

enum class Surrogates { Refuse, Replace, Keep };

// Decodes UTF-16; returns false at the first unpaired surrogate when they
// are refused. Kept ones are written as their own three bytes.
bool decode(std::wstring_view wide, std::string& out, Surrogates surrogates) {
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = static_cast<char16_t>(wide[i]);
        // A high surrogate at the end of the text, or before anything but a low one, falls through
        // to the check below; the unit after it is then read on its own.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
            char32_t low = static_cast<char16_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (surrogates == Surrogates::Refuse) return false;
            if (surrogates == Surrogates::Replace) c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return true;
}

// A surrogate code unit written as three bytes (ED A0..BF 80..BF).
bool is_kept_surrogate(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    // The length test must come first, since byte() reads unchecked. ED followed by 80..9F is an
    // ordinary character below 0xD800, so it does not count.
    return i + 2 < text.size() && byte(0) == 0xED && byte(1) >= 0xA0 && byte(1) <= 0xBF &&
           byte(2) >= 0x80 && byte(2) <= 0xBF;
}

void append_wide(std::wstring& out, std::string_view utf8) {
    // After the lossy pass every sequence is well formed.
    std::string text = utf8_lossy(utf8);
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // Relies on well-formed text: a stray continuation byte would pass here for a two-byte
        // lead, and the loop below reads without a bounds check.
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
    // Surrogates kept by to_utf8_generalized go back as the code units
    // they were; everything else is decoded as UTF-8.
    std::wstring out;
    out.reserve(utf8.size());
    size_t start = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Kept surrogates must be cut out before the lossy pass, which would replace them as
        // ill-formed.
        if (!is_kept_surrogate(utf8, i)) continue;
        append_wide(out, utf8.substr(start, i - start));
        // ED A0 80 gives 0xD000 | (0x20 << 6) | 0 = 0xD800.
        out += static_cast<wchar_t>(0xD000 | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F));
        i += 2;
        start = i + 1;
    }
    append_wide(out, utf8.substr(start));
    return out;
}

std::optional<std::string> to_utf8_strict(std::wstring_view wide) {
    std::string out;
    if (!decode(wide, out, Surrogates::Refuse)) return std::nullopt;
    return out;
}

std::string to_utf8_lossy(std::wstring_view wide) {
    std::string out;
    // The result can be ignored: decode returns false only under Refuse.
    decode(wide, out, Surrogates::Replace);
    return out;
}

std::string to_utf8_generalized(std::wstring_view wide) {
    std::string out;
    decode(wide, out, Surrogates::Keep);
    return out;
}

}  // namespace runner::platform::win
