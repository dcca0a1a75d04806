/*
 * Checks shortest_decimal from two sides: a table fixes the exact text for chosen doubles, and a
 * second test reads the text of computed durations back with strtod. Both want plain digits
 * without an exponent, however large or small the value.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "runner/text/text.h"

using runner::shortest_decimal;

namespace {

TEST(ShortestDecimal, RendersShortestDigitsWithoutExponent) {
    // 18446744073709551615.0 is stored as 2^64, which is 18446744073709551616; the seventeen
    // digits 18446744073709552 are enough to single it out, and zeros fill the remaining places.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {2.0, "2"},
        {0.5, "0.5"},
        {1.5, "1.5"},
        {0.25, "0.25"},
        {0.001234567, "0.001234567"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        {1e23, "100000000000000000000000"},  // exact value is 99999999999999991611392
        {18446744073709551615.0, "18446744073709552000"},
        {-1.25, "-1.25"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(shortest_decimal(value), text) << value;
    // The smallest subnormal, 5e-324: 323 zeros after the point, then 5.
    EXPECT_EQ(shortest_decimal(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(ShortestDecimal, ReadsBackAsTheSameValue) {
    // Durations as the reports compute them: whole seconds + nanos / 1e9.
    const std::pair<uint64_t, uint32_t> durations[] = {
        {0, 1},
        {0, 999'999'999},
        {1, 500'000'000},
        {3, 141'592'653},
        {59, 123'456'789},
        {86'400, 7},
        {1ull << 53, 1},
        {18'446'744'073'709'551ull, 615'000'000},
    };
    for (const auto& [secs, nanos] : durations) {
        // The text is compared with this double, not with the duration: for 2^53 seconds and 1
        // nanosecond the sum rounds to 2^53.
        double v = static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
        std::string text = shortest_decimal(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    }
}

}  // namespace
