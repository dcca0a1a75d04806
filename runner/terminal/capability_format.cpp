/*
 * Turns one capability value into text and appends it to out, following the printf conversions.
 * Strings go to pad, single bytes skip it, and numbers pass through format_number, which builds
 * the sign or base prefix and the digits separately so that pad can put zeros between them. The
 * stored type is checked before a conversion is applied, and a mismatch returns an error with out
 * untouched.
 */
#include "runner/terminal/capability_format.h"

namespace runner {
namespace {

// Digits come out lowest first, so they go in at the front. The loop body runs before the test,
// which gives "0" rather than an empty string for 0.
std::string in_base(uint64_t value, unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % base]);
        value /= base;
    } while (value != 0);
    return text;
}

void pad(std::string& out, const std::string& prefix, const std::string& body,
         const CapabilityFormat& format, bool zero_fill) {
    size_t length = prefix.size() + body.size();
    size_t fill = format.width > length ? format.width - length : 0;
    // Left alignment wins over zero fill. Otherwise width 6 turns -42 into "-00042" with zero fill
    // and "   -42" without.
    if (format.left) {
        out += prefix;
        out += body;
        out.append(fill, ' ');
    } else if (zero_fill) {
        out += prefix;
        out.append(fill, '0');
        out += body;
    } else {
        out.append(fill, ' ');
        out += prefix;
        out += body;
    }
}

void format_number(int32_t value, const CapabilityFormat& format, std::string& out) {
    std::string prefix;
    std::string digits;
    uint32_t bits = static_cast<uint32_t>(value);
    switch (format.conversion) {
        case 'd': {
            // Widened first because INT32_MIN has no positive counterpart in 32 bits.
            int64_t wide = value;
            if (wide < 0) prefix = "-";
            else if (format.plus) prefix = "+";
            else if (format.space) prefix = " ";
            digits = in_base(static_cast<uint64_t>(wide < 0 ? -wide : wide), 10, false);
            break;
        }
        case 'o': digits = in_base(bits, 8, false); break;
        default:  // 'x' or 'X': negative numbers show their two's complement, as printf does
            digits = in_base(bits, 16, format.conversion == 'X');
            if (format.alt && bits != 0) prefix = format.conversion == 'X' ? "0X" : "0x";
            break;
    }
    if (format.precision) {
        // An explicit precision of 0 prints nothing for the value 0.
        if (*format.precision == 0 && value == 0) digits.clear();
        if (digits.size() < *format.precision)
            digits.insert(0, *format.precision - digits.size(), '0');
    }
    // Checked after the precision step, whose zeros may already supply the leading 0: 8 with
    // precision 3 stays "010".
    if (format.conversion == 'o' && format.alt && (digits.empty() || digits[0] != '0')) {
        digits.insert(digits.begin(), '0');
    }
    pad(out, prefix, digits, format, format.zero && !format.precision);
}

}  // namespace

Result<void> format_capability_value(const CapabilityValue& value, const CapabilityFormat& format,
                                     std::string& out) {
    if (format.conversion == 's') {
        const std::string* text = std::get_if<std::string>(&value);
        if (!text) return custom_error(ErrorKind::InvalidData, "Formatting argument out of range");
        std::string shown = *text;
        // For strings the precision is a maximum length in bytes.
        if (format.precision && shown.size() > *format.precision) shown.resize(*format.precision);
        pad(out, "", shown, format, false);
        return {};
    }
    const int32_t* number = std::get_if<int32_t>(&value);
    if (!number) return custom_error(ErrorKind::InvalidData, "non-number on stack with %s");
    if (format.conversion == 'c') {
        if (*number < 0 || *number > 0xFF) {
            return custom_error(ErrorKind::InvalidData, "Formatting argument out of range");
        }
        out += static_cast<char>(static_cast<unsigned char>(*number));
        return {};
    }
    format_number(*number, format, out);
    return {};
}

}  // namespace runner
