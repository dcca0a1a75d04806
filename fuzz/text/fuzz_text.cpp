// The text helpers every report writer uses, over arbitrary bytes.
//
// - UTF-8: is_valid_utf8 agrees with an independent decoder; utf8_lossy
//   keeps valid text as it is, always yields valid UTF-8, and is idempotent.
// - JSON: the escaped body holds no raw control byte and no unescaped quote,
//   and unescapes to the input bytes.
// - XML: attribute values and CDATA blocks hold no character XML 1.0 cannot
//   carry, stay on one line, and read back to the text for input that XML
//   can carry unchanged.
// - Decimals: the first 8 bytes as a double; the text reads back as the same
//   double.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/check.h"
#include "runner/text/text.h"

namespace {

using fuzz::check;

// One code point from s at i, the textbook way: the lead byte gives the
// length, continuation bytes are 10xxxxxx, and overlong forms, surrogates
// and values past U+10FFFF are refused.
std::optional<char32_t> decode(std::string_view s, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    size_t length;
    char32_t cp;
    if (lead < 0x80) length = 1, cp = lead;
    else if ((lead & 0xE0) == 0xC0) length = 2, cp = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) length = 3, cp = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) length = 4, cp = lead & 0x07;
    else return std::nullopt;
    if (i + length > s.size()) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    i += length;
    return cp;
}

bool reference_valid(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (!decode(s, i)) return false;
    }
    return true;
}

// Text that XML 1.0 carries as it is (no C0 control but tab, LF and CR,
// no U+FFFE or U+FFFF).
bool xml_clean(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        std::optional<char32_t> cp = decode(s, i);
        if (!cp) return false;
        if ((*cp < 0x20 && *cp != '\t' && *cp != '\n' && *cp != '\r') || *cp == 0xFFFE ||
            *cp == 0xFFFF) {
            return false;
        }
    }
    return true;
}

bool has_forbidden_character(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    }
    return s.find("\xEF\xBF\xBE") != std::string_view::npos ||
           s.find("\xEF\xBF\xBF") != std::string_view::npos;
}

void check_utf8(std::string_view in) {
    bool valid = runner::is_valid_utf8(in);
    check(valid == reference_valid(in), "is_valid_utf8 agrees with a plain decoder");
    std::string lossy = runner::utf8_lossy(in);
    check(reference_valid(lossy), "utf8_lossy yields valid UTF-8");
    if (valid) check(lossy == in, "utf8_lossy keeps valid text as it is");
    check(runner::utf8_lossy(lossy) == lossy, "utf8_lossy is idempotent");
    check(lossy.size() <= in.size() * 3, "at most one U+FFFD per input byte");
}

std::optional<std::string> json_unescape(std::string_view body) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '"') return std::nullopt;  // a quote would end the string
        if (body[i] != '\\') {
            out.push_back(body[i]);
            continue;
        }
        if (++i >= body.size()) return std::nullopt;
        switch (body[i]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                if (i + 4 >= body.size()) return std::nullopt;
                char hex[5] = {body[i + 1], body[i + 2], body[i + 3], body[i + 4], 0};
                char* end;
                long code = std::strtol(hex, &end, 16);
                if (end != hex + 4 || code > 0x7F) return std::nullopt;  // only ASCII escapes here
                out.push_back(static_cast<char>(code));
                i += 4;
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

void check_json(std::string_view in) {
    std::string body = runner::json_escape(in);
    for (unsigned char c : body) check(c >= 0x20 && c != 0x7F, "no raw control byte in JSON");
    std::optional<std::string> back = json_unescape(body);
    check(back.has_value(), "the escaped body is a well-formed JSON string body");
    check(*back == in, "the JSON body unescapes to the input bytes");
}

// Resolves the references the attribute escaper writes.
std::optional<std::string> xml_unescape_attr(std::string_view value) {
    static const std::pair<std::string_view, char> refs[] = {
        {"&amp;", '&'},   {"&lt;", '<'},   {"&gt;", '>'},   {"&quot;", '"'},
        {"&apos;", '\''}, {"&#xA;", '\n'}, {"&#xD;", '\r'}, {"&#x9;", '\t'}};
    std::string out;
    for (size_t i = 0; i < value.size();) {
        if (value[i] != '&') {
            out.push_back(value[i++]);
            continue;
        }
        bool known = false;
        for (const auto& [ref, c] : refs) {
            if (value.substr(i).starts_with(ref)) {
                out.push_back(c);
                i += ref.size();
                known = true;
                break;
            }
        }
        if (!known) return std::nullopt;
    }
    return out;
}

// Joins the sections of a CDATA block and its "&#xA;" line feeds; nullopt
// when the block is not sections and line feeds only.
std::optional<std::string> read_cdata_block(std::string_view block) {
    constexpr std::string_view open = "<![CDATA[", close = "]]>", line_feed = "&#xA;";
    std::string out;
    size_t i = 0;
    for (;;) {
        if (block.substr(i).starts_with(open)) {
            i += open.size();
            size_t end = block.find(close, i);
            if (end == std::string_view::npos) return std::nullopt;
            out.append(block.substr(i, end - i));
            i = end + close.size();
        } else if (block.substr(i).starts_with(line_feed)) {
            out.push_back('\n');
            i += line_feed.size();
        } else {
            return std::nullopt;
        }
        if (i == block.size()) return out;
    }
}

void check_xml(std::string_view in) {
    const bool clean = xml_clean(in);

    std::string attr = runner::xml_attr_escape(in);
    check(reference_valid(attr), "attribute values are valid UTF-8");
    check(!has_forbidden_character(attr), "attribute values hold only XML characters");
    check(attr.find_first_of("<>\"'\n\r\t") == std::string::npos,
          "attribute values hold no markup quote or line break");
    std::optional<std::string> value = xml_unescape_attr(attr);
    check(value.has_value(), "every & in an attribute value starts a known reference");
    if (clean) check(*value == in, "XML-clean text reads back from its attribute value");

    std::string block = runner::cdata_block(in);
    check(reference_valid(block), "CDATA blocks are valid UTF-8");
    check(!has_forbidden_character(block), "CDATA blocks hold only XML characters");
    check(block.find('\n') == std::string::npos, "CDATA blocks stay on one line");
    check(block.find("<?") == std::string::npos, "no \"<?\" in a CDATA block");
    std::optional<std::string> text = read_cdata_block(block);
    check(text.has_value(), "a CDATA block is sections and line feeds only");
    if (clean) check(*text == in, "XML-clean text reads back from its CDATA block");
}

void check_decimal(const uint8_t* data, size_t size) {
    if (size < sizeof(double)) return;
    double value;
    std::memcpy(&value, data, sizeof value);
    std::string text = runner::shortest_decimal(value);
    if (std::isnan(value)) return check(text == "NaN", "NaN is written NaN");
    if (std::isinf(value)) return check(text == (value < 0 ? "-inf" : "inf"), "infinities by sign");
    check(text.find_first_not_of("-0123456789.") == std::string::npos, "no exponent");
    check(std::strtod(text.c_str(), nullptr) == value, "the decimal reads back as the same double");
    size_t point = text.find('.');
    if (point != std::string::npos) {
        check(text.back() != '0' && text.back() != '.', "no trailing zero after the point");
        check(value != std::trunc(value), "integral values have no fractional part");
    } else {
        check(value == std::trunc(value), "only integral values are written without a point");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in = fuzz::as_text(data, size);
    check_utf8(in);
    check_json(in);
    check_xml(in);
    check_decimal(data, size);
    return 0;
}
