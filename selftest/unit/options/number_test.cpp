// The unsigned decimal reader shared by options and environment settings.
#include <gtest/gtest.h>

#include "runner/options/number.h"

namespace runner {
namespace {

// Runs one table of texts through read_unsigned and compares both halves of the result, the number
// and the reason for refusal. A leading plus and leading zeros are accepted, so 42 characters of
// zeros and digits can still give UINT64_MAX, while one more than that maximum is too large.
TEST(ReadUnsigned, AcceptedAndRefusedTexts) {
    struct Case {
        std::string text;
        std::optional<uint64_t> value;
        // Left empty in the rows that are accepted.
        std::string_view reason;
    } cases[] = {
        {"0", 0, {}},
        {"42", 42, {}},
        {"+4", 4, {}},
        {"007", 7, {}},
        {"+00", 0, {}},
        {"18446744073709551615", UINT64_MAX, {}},
        {"000000000000000000000018446744073709551615", UINT64_MAX, {}},
        {"", std::nullopt, kReasonEmpty},
        {"+", std::nullopt, kReasonInvalidDigit},
        {"-", std::nullopt, kReasonInvalidDigit},
        {"-1", std::nullopt, kReasonInvalidDigit},
        {"++4", std::nullopt, kReasonInvalidDigit},
        {" 1", std::nullopt, kReasonInvalidDigit},
        {"1 ", std::nullopt, kReasonInvalidDigit},
        {"1_000", std::nullopt, kReasonInvalidDigit},
        {"0x10", std::nullopt, kReasonInvalidDigit},
        {"\xd9\xa1", std::nullopt, kReasonInvalidDigit},  // a non-ASCII digit
        {"18446744073709551616", std::nullopt, kReasonTooLarge},
        {"99999999999999999999", std::nullopt, kReasonTooLarge},
        // Read left to right: whichever fault comes first is reported.
        {"99999999999999999999x", std::nullopt, kReasonTooLarge},
        {"1x99999999999999999999", std::nullopt, kReasonInvalidDigit},
    };
    for (const auto& c : cases) {
        Result<uint64_t> read = read_unsigned(c.text);
        // A refusal is turned into nullopt, so value and failure compare in one step and a wrongly
        // accepted text shows its number.
        EXPECT_EQ(read ? std::optional<uint64_t>(*read) : std::nullopt, c.value)
            << "[" << c.text << "]";
        // Success stands for an empty reason here, matching the rows' default.
        EXPECT_EQ(read ? "" : read.error().message, c.reason) << "[" << c.text << "]";
    }
    // The wording is pinned because option refusals quote it inside their own messages.
    EXPECT_EQ(kReasonEmpty, "cannot parse integer from empty string");
    EXPECT_EQ(kReasonInvalidDigit, "invalid digit found in string");
    EXPECT_EQ(kReasonTooLarge, "number too large to fit in target type");
}

}  // namespace
}  // namespace runner
