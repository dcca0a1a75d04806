// Text helpers shared by every writer: one of each, used everywhere.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

// Takes text made so far and empties it: lets a large text be written out
// a piece (about a mebibyte) at a time instead of held whole.
using TextFlush = std::function<void(std::string& text)>;
inline constexpr size_t kTextPiece = size_t{1} << 20;

// UTF-8 with one U+FFFD per maximal ill-formed subsequence.
std::string utf8_lossy(std::string_view bytes);
// The same, appended to out (which keeps its storage when it has room).
void append_utf8_lossy(std::string& out, std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The length of the well-formed UTF-8 sequence at the start of bytes (1 for
// ASCII), with its code point; 0 when there is none.
size_t utf8_sequence(std::string_view bytes, char32_t& code_point);

// Space, tab, line feed, carriage return, vertical tab and form feed.
bool is_ascii_space(char c);
// The text without the ASCII white space at either end.
std::string_view trim_ascii_space(std::string_view text);
// The text without the code points of the Unicode White_Space property at
// either end (UTF-8).
std::string_view trim_white_space(std::string_view text);

// A line of a text, without its "\n"; newline is false for a last line that
// has none.
struct TextLine {
    std::string_view text;
    bool newline = true;
    bool operator==(const TextLine&) const = default;
};
// The lines of a text (none for an empty text).
std::vector<TextLine> split_lines(std::string_view text);

// Bytes for a terminal from text a test produced: the control characters
// that could move the cursor, retitle the window or change colours (C0
// except tab, line feed and carriage return; DEL; C1 as decoded code points
// U+0080..U+009F) become visible text such as "\u{1b}", "\u{7}" or "\u{9b}".
// Every other byte, ill-formed UTF-8 included, stays as it is.
std::string visible_controls(std::string_view bytes);

// The shortest decimal text that reads back as the same double, without
// exponent and without a fractional part when integral (0, 2, 0.5, 0.001234567).
std::string shortest_decimal(double value);

// A JSON string body (without the quotes), escaped byte by byte.
std::string json_escape(std::string_view text);
// The body of any bytes as a JSON string: decoded lossily (a no-op for valid
// UTF-8, which is then not copied), then escaped, appended to out. With a
// flush, out is handed to it whenever it holds kTextPiece bytes or more.
void append_json_string(std::string& out, std::string_view bytes, const TextFlush& flush = {});

// Text in double quotes with quotes, backslashes and control characters
// escaped (\n, \t, \u{1b}): how failure messages quote a value.
std::string quoted(std::string_view text);

// An XML attribute value body (without the quotes), kept on one line:
// decoded lossily, markup characters and tab/LF/CR as references, and the
// characters XML 1.0 cannot carry at all (other C0 controls, U+FFFE, U+FFFF)
// as the visible text "\u0001", "\ufffe" ...
std::string xml_attr_escape(std::string_view text);

// Element text that a conforming parser reads back as the same characters:
// decoded lossily, the same visible escapes, "&", "<" and ">" as entities
// and a carriage return as "&#13;"; tab and line feed stay as they are.
std::string xml_text_escape(std::string_view bytes);

// Captured output as a one-line CDATA block (decoded lossily, the same
// visible escapes, "]]>", "<?" and line feeds split out of the sections).
std::string cdata_block(std::string_view output_bytes);
// The same block appended to out, without a temporary copy of the output.
// With a flush, out is handed to it whenever it holds kTextPiece bytes or
// more: a large block is then never held whole.
void append_cdata_block(std::string& out, std::string_view output_bytes,
                        const TextFlush& flush = {});

}  // namespace runner
