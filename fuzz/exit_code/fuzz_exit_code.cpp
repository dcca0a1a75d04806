// The golden suite's exit-code reader: trim_white_space, then parse_i32.
//
// The suite only reads exit-code files that are valid UTF-8, so the input is
// made valid first (utf8_lossy). The trim must remove exactly the white
// space at both ends, judged by an independent list of the White_Space code
// points, and be idempotent. parse_i32 must agree with std::from_chars on
// value, and on the kind of error where from_chars tells them apart.
#include <charconv>
#include <optional>
#include <string>

#include "fuzz/check.h"
#include "runner/text/text.h"
#include "tests/golden_vell.h"

namespace {

using fuzz::check;
using golden::IntErrorKind;

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// The code points of valid UTF-8 text.
std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        auto lead = static_cast<unsigned char>(s[i]);
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        out.push_back(cp);
        i += length;
    }
    return out;
}

void check_trim(const std::string& text, const std::string& trimmed) {
    std::u32string all = code_points(text), kept = code_points(trimmed);
    size_t first = 0, last = all.size();
    while (first < last && is_white_space(all[first])) ++first;
    while (last > first && is_white_space(all[last - 1])) --last;
    check(kept == all.substr(first, last - first),
          "the trim removes exactly the white space at both ends");
    check(golden::trim_white_space(trimmed) == trimmed, "trimming twice changes nothing");
}

// parse_i32 against std::from_chars, which reads the same digits but takes
// no '+' and may stop early: a '+' is taken off first (when a digit follows),
// and a read that stops before the end is an invalid digit.
void check_parse(std::string_view text) {
    IntErrorKind kind{};
    std::optional<int32_t> value = golden::parse_i32(text, &kind);

    std::string_view digits = text;
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
    int32_t expected = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);

    if (text.empty()) {
        check(!value && kind == IntErrorKind::Empty, "empty text is its own error");
    } else if (ec == std::errc() && end == digits.data() + digits.size()) {
        check(value == expected, "parse_i32 reads the number from_chars reads");
    } else if (ec == std::errc::result_out_of_range) {
        // from_chars read every digit; a later byte does not matter.
        check(!value, "out of range is an error");
        check(kind == (digits[0] == '-' ? IntErrorKind::TooSmall : IntErrorKind::TooLarge),
              "out of range is too large, or too small below zero");
    } else {
        check(!value && kind == IntErrorKind::InvalidDigit, "anything else is an invalid digit");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = runner::utf8_lossy(fuzz::as_text(data, size));
    std::string trimmed(golden::trim_white_space(text));
    check_trim(text, trimmed);
    check_parse(trimmed);
    check_parse(text);
    return 0;
}
