#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "runner/text/text.h"
#include "selftest/support/external_checks.h"

using runner::json_escape;

namespace {

TEST(JsonEscape, EscapesByteByByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain text / slash", "plain text / slash"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {std::string("\0", 1), "\\u0000"},
        {"\x01\x07\x0B\x0E\x1F", "\\u0001\\u0007\\u000b\\u000e\\u001f"},
        {"\x7F", "\\u007f"},
        {" ~", " ~"},
        {"\xC3\xA9", "\xC3\xA9"},                  // e acute copied as its bytes
        {"\xE2\x82\xAC\xFF", "\xE2\x82\xAC\xFF"},  // bytes >= 0x80 untouched
        {"C:\\dir\\\"x\"", "C:\\\\dir\\\\\\\"x\\\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(json_escape(in), out) << in;
}

// Plain text is skipped eight bytes at a time: each byte value, at each
// place of a word and next to every other place, is escaped as on its own.
TEST(JsonEscape, EveryByteAtEveryPlaceOfAWord) {
    for (int v = 0; v < 256; ++v) {
        const std::string alone = json_escape(std::string(1, static_cast<char>(v)));
        for (size_t at = 0; at < 17; ++at) {
            std::string text(17, 'a');
            text[at] = static_cast<char>(v);
            ASSERT_EQ(json_escape(text), std::string(at, 'a') + alone + std::string(16 - at, 'a'))
                << v << " at " << at;
        }
    }
}

// Handed over a piece at a time, the string body is the same text: decoded
// lossily, escaped, with escapes next to where a piece ends; no piece is
// much larger than a mebibyte.
TEST(JsonString, InPiecesAddsUpToTheWholeBody) {
    const size_t mib = size_t{1} << 20;
    const std::vector<std::string> outputs = {
        std::string(3 * mib, '"'),
        std::string(mib - 2, 'x') + "\n\\\"\x01" + std::string(mib, 'y'),
        std::string(2 * mib + 3, '\xFF'),
        "short \"one\"\n",
    };
    for (const std::string& output : outputs) {
        std::string pieces, out = "{";
        size_t largest = 0;
        runner::append_json_string(out, output, [&](std::string& text) {
            largest = std::max(largest, text.size());
            pieces += text;
            text.clear();
        });
        pieces += out;
        ASSERT_TRUE(pieces == "{" + json_escape(runner::utf8_lossy(output)))
            << output.substr(0, 40);
        EXPECT_LE(largest, 2 * mib + 16);
    }
}

TEST(JsonEscape, EveryAsciiByteRoundTripsThroughJq) {
    std::string all;
    for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
    std::string line = "{ \"s\": \"" + json_escape(all) + "\" }\n";
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    GV_REQUIRE_EXTERNAL_CHECKS();
    ASSERT_EQ(external_checks::jq_errors(line), "");
    EXPECT_EQ(external_checks::jq_value(line, ".s"), all);
}

}  // namespace
