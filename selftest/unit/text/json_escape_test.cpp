#include <gtest/gtest.h>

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
