// Text placed into the XML reports: attribute values, element text, and
// captured output as CDATA (the one-line report on standard output). XML 1.0 cannot carry the C0 controls other than tab, line
// feed and carriage return, nor U+FFFE and U+FFFF, in any form (not even as
// character references); those are written as the visible escape "\u0001",
// "\ufffe" and so on, so a strict parser accepts every document.
#include "runner/text/byte_words.h"
#include "runner/text/hex_escape.h"
#include "runner/text/text.h"

namespace runner {
namespace {

constexpr std::string_view kFffe = "\xEF\xBF\xBE";
constexpr std::string_view kFfff = "\xEF\xBF\xBF";

void append_visible_escape(std::string& out, unsigned code) {
    append_hex_escape(out, "\\u", code, 4);
}

bool is_forbidden_control(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Length of U+FFFE / U+FFFF at text[i] (3), else 0; sets *code.
size_t noncharacter_at(std::string_view text, size_t i, unsigned* code) {
    std::string_view rest = text.substr(i);
    if (rest.starts_with(kFffe)) {
        *code = 0xFFFE;
        return 3;
    }
    if (rest.starts_with(kFfff)) {
        *code = 0xFFFF;
        return 3;
    }
    return 0;
}

// Whether the bytes are already what xml_chars would make of them: valid
// UTF-8 without a character XML 1.0 cannot carry.
bool is_xml_text(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        while (i + 8 <= bytes.size() &&
               byte_words::any_control_or_high(byte_words::at(bytes, i)) == 0)
            i += 8;
        if (i == bytes.size()) break;
        auto c = static_cast<unsigned char>(bytes[i]);
        unsigned code;
        if (is_forbidden_control(c) || (c == 0xEF && noncharacter_at(bytes, i, &code)))
            return false;
    }
    return is_valid_utf8(bytes);
}

// Valid UTF-8 holding only characters XML 1.0 allows.
std::string xml_chars(std::string_view bytes) {
    std::string text = utf8_lossy(bytes);
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;  // text before this is in out
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        unsigned code;
        size_t n = 0;
        if (is_forbidden_control(c)) {
            n = 1;
            code = c;
        } else if (c == 0xEF) {
            n = noncharacter_at(text, i, &code);
        }
        if (n == 0) {
            ++i;
            continue;
        }
        out.append(text, copied, i - copied);
        append_visible_escape(out, code);
        i += n;
        copied = i;
    }
    out.append(text, copied);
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

std::string xml_text_escape(std::string_view bytes) {
    std::string out;
    std::string text = xml_chars(bytes);
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            // Keeps "]]>" out of the text.
            case '>': out += "&gt;"; break;
            // A parser turns a carriage return written as it is into a line
            // feed (and CR LF into one); the reference keeps it.
            case '\r': out += "&#13;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// "]]>" becomes "]]]]><![CDATA[>", "<?" becomes "<]]><![CDATA[?", a line
// feed ends the section and is written as "&#xA;"; the next section opens
// when more text comes (or at the end), so consecutive line feeds share one
// section break. Only the sections made here are left out: text the test
// printed is never removed. Nothing once appended is taken back, so out can
// be handed to flush at any point.
void append_cdata_block(std::string& out, std::string_view output_bytes, const TextFlush& flush) {
    constexpr std::string_view kOpen = "<![CDATA[";
    // Output that needs no repair is used as it is: no copy before this one.
    std::string repaired;
    std::string_view text = output_bytes;
    if (!is_xml_text(output_bytes)) text = repaired = xml_chars(output_bytes);
    if (!flush) out.reserve(out.size() + text.size() + text.size() / 16 + 2 * kOpen.size());
    out += kOpen;
    bool section_open = true;  // false after a line feed, until more text comes
    size_t copied = 0;         // text before this is in out
    const auto open_section = [&] {
        if (!section_open) out += kOpen, section_open = true;
    };
    const auto pass_on = [&] {
        if (flush && out.size() >= kTextPiece) flush(out);
    };
    // Ordinary text up to end, as it is.
    const auto copy_to = [&](size_t end) {
        if (end == copied) return;
        open_section();
        out.append(text.substr(copied, end - copied));
        copied = end;
        pass_on();
    };
    for (size_t i = 0; i < text.size();) {
        if (flush && i - copied >= kTextPiece) copy_to(i);
        if (i + 8 <= text.size()) {
            const uint64_t word = byte_words::at(text, i);
            if (!(byte_words::any_equal(word, ']') | byte_words::any_equal(word, '<') |
                  byte_words::any_equal(word, '\n'))) {
                i += 8;
                continue;
            }
        }
        const char c = text[i];
        if (c != ']' && c != '<' && c != '\n') {
            ++i;
            continue;
        }
        std::string_view rest = text.substr(i);
        size_t taken = 0;
        std::string_view replacement;
        if (rest.starts_with("]]>")) {
            taken = 3, replacement = "]]]]><![CDATA[>";
        } else if (rest.starts_with("<?")) {
            taken = 2, replacement = "<]]><![CDATA[?";
        } else if (c == '\n') {
            taken = 1;
        } else {
            ++i;  // a ']' or '<' of ordinary text
            continue;
        }
        copy_to(i);
        if (taken == 1) {
            if (section_open) out += "]]>";
            out += "&#xA;";
            section_open = false;
        } else {
            open_section();
            out += replacement;
        }
        i += taken;
        copied = i;
        pass_on();
    }
    copy_to(text.size());
    open_section();
    out += "]]>";
}

std::string cdata_block(std::string_view output_bytes) {
    std::string out;
    append_cdata_block(out, output_bytes);
    return out;
}

}  // namespace runner
