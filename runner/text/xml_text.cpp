// Text placed into the one-line XML report: attribute values and captured
// output as CDATA. XML 1.0 cannot carry the C0 controls other than tab, line
// feed and carriage return, nor U+FFFE and U+FFFF, in any form (not even as
// character references); those are written as the visible escape "\u0001",
// "\ufffe" and so on, so a strict parser accepts every document.
#include "runner/text/text.h"

namespace runner {
namespace {

constexpr std::string_view kFffe = "\xEF\xBF\xBE";
constexpr std::string_view kFfff = "\xEF\xBF\xBF";

void append_visible_escape(std::string& out, unsigned code) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(code >> shift) & 0xF]);
}

bool is_forbidden_control(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Length of U+FFFE / U+FFFF at text[i] (3), else 0; sets *code.
size_t noncharacter_at(std::string_view text, size_t i, unsigned* code) {
    std::string_view rest = text.substr(i);
    if (rest.starts_with(kFffe)) { *code = 0xFFFE; return 3; }
    if (rest.starts_with(kFfff)) { *code = 0xFFFF; return 3; }
    return 0;
}

// Valid UTF-8 holding only characters XML 1.0 allows.
std::string xml_chars(std::string_view bytes) {
    std::string text = utf8_lossy(bytes);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        unsigned code;
        if (is_forbidden_control(c)) {
            append_visible_escape(out, c);
            ++i;
        } else if (size_t n = noncharacter_at(text, i, &code)) {
            append_visible_escape(out, code);
            i += n;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string xml_attr_escape(std::string_view text) {
    std::string out;
    for (char c : xml_chars(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            // References keep these through attribute-value normalisation
            // and keep the document on one line.
            case '\n': out += "&#xA;"; break;
            case '\r': out += "&#xD;"; break;
            case '\t': out += "&#x9;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// "]]>" becomes "]]]]><![CDATA[>", "<?" becomes "<]]><![CDATA[?", a line
// feed ends the section, is written as "&#xA;" and opens a new one; an empty
// section opened after a line feed is dropped again, so consecutive line
// feeds share one section break. Only the sections made here are dropped:
// text the test printed is never removed.
std::string cdata_block(std::string_view output_bytes) {
    constexpr std::string_view kOpen = "<![CDATA[";
    std::string text = xml_chars(output_bytes);
    std::string out(kOpen);
    bool fresh_section = false;  // opened after a line feed, still empty
    for (size_t i = 0; i < text.size();) {
        std::string_view rest = std::string_view(text).substr(i);
        if (rest.starts_with("]]>")) {
            out += "]]]]><![CDATA[>";
            i += 3;
            fresh_section = false;
        } else if (rest.starts_with("<?")) {
            out += "<]]><![CDATA[?";
            i += 2;
            fresh_section = false;
        } else if (text[i] == '\n') {
            if (fresh_section)
                out.resize(out.size() - kOpen.size());
            else
                out += "]]>";
            out += "&#xA;";
            out += kOpen;
            fresh_section = true;
            ++i;
        } else {
            out.push_back(text[i]);
            ++i;
            fresh_section = false;
        }
    }
    out += "]]>";
    return out;
}

}  // namespace runner
