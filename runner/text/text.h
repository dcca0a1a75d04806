// Text helpers shared by every writer: one of each, used everywhere.
#pragma once

#include <string>
#include <string_view>

namespace runner {

// UTF-8 with one U+FFFD per maximal ill-formed subsequence.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The shortest decimal text that reads back as the same double, without
// exponent and without a fractional part when integral (0, 2, 0.5, 0.001234567).
std::string shortest_decimal(double value);

// A JSON string body (without the quotes), escaped byte by byte.
std::string json_escape(std::string_view text);

// An XML attribute value body (without the quotes), kept on one line.
std::string xml_attr_escape(std::string_view text);

// Captured output as a one-line CDATA block.
std::string cdata_block(std::string_view output_bytes);

}  // namespace runner
