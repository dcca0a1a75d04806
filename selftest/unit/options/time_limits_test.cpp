// Reading, classifying and showing execution-time limits.
#include <gtest/gtest.h>

#include "runner/options/time_limits.h"

namespace runner {
namespace {

// Checks execution-time limits from text to verdict. One variable's text becomes a warn and
// critical pair or an error, three variables together become a TimeLimits, and a measured duration
// is then classed against the pair for its test kind. The lookups passed to read_time_limits also
// record the names asked for, so the order of reading and the point where it stops are checked
// along with the values.
Duration ms(uint64_t m) { return Duration::from_millis(m); }

TEST(TimeLimits, ReadingOneVariable) {
    // This pair matches no parsed pair in the table, so a result equal to it can only have come
    // from the fallback.
    const TimeThreshold fallback{ms(1), ms(2)};
    const std::string name = "TEST_TIME_INTEGRATION";
    const std::string not_number =
        "Duration value in variable TEST_TIME_INTEGRATION is expected to be a number, but got ";
    const std::string no_comma =
        "Duration variable TEST_TIME_INTEGRATION expected to have 2 numbers separated by comma, "
        "but got ";
    const std::string order =
        "Test execution warn time should be less or equal to the critical time";
    // A non-empty error means the read must fail with exactly that message. The text is split at
    // its first comma: "500,2000,3000" gives 500 and then "2000,3000", which is not a number.
    // Spaces are kept, so "500, 2000" is refused with " 2000" quoted.
    struct Case {
        std::optional<std::string> value;
        std::optional<std::pair<uint64_t, uint64_t>> millis;  // nullopt: the fallback
        std::string error;
    } cases[] = {
        {std::nullopt, std::nullopt, ""},
        {"500,2000", std::pair<uint64_t, uint64_t>{500, 2000}, ""},
        {"500,500", std::pair<uint64_t, uint64_t>{500, 500}, ""},
        {"+500,+2000", std::pair<uint64_t, uint64_t>{500, 2000}, ""},
        {"0,0", std::pair<uint64_t, uint64_t>{0, 0}, ""},
        {"18446744073709551615,18446744073709551615",
         std::pair<uint64_t, uint64_t>{UINT64_MAX, UINT64_MAX}, ""},
        {"2000,500", std::nullopt, order},
        {"500", std::nullopt, no_comma + "500"},
        {"", std::nullopt, no_comma},
        {"500, 2000", std::nullopt, not_number + " 2000"},
        {"500,2000,3000", std::nullopt, not_number + "2000,3000"},
        {"500ms,2000", std::nullopt, not_number + "500ms"},
        {",5", std::nullopt, not_number},
        {"5,", std::nullopt, not_number},
        {"abc,xyz", std::nullopt, not_number + "abc"},
        {"18446744073709551616,1", std::nullopt, not_number + "18446744073709551616"},
        {"-1,5", std::nullopt, not_number + "-1"},
    };
    for (const auto& c : cases) {
        Result<TimeThreshold> read = read_time_threshold(name, c.value, fallback);
        std::string label = c.value ? "[" + *c.value + "]" : "unset";
        // A success counts as an empty message here, so one comparison covers both outcomes, and
        // an unexpected failure shows its text.
        EXPECT_EQ(read ? "" : read.error().message, c.error) << label;
        // A failed read holds no threshold, so the loop must move on before the dereferences
        // below.
        if (!c.error.empty()) {
            EXPECT_FALSE(read) << label;
            continue;
        }
        ASSERT_TRUE(read) << label;
        TimeThreshold expected =
            c.millis ? TimeThreshold{ms(c.millis->first), ms(c.millis->second)} : fallback;
        EXPECT_EQ(read->warn, expected.warn) << label;
        EXPECT_EQ(read->critical, expected.critical) << label;
    }
}

TEST(TimeLimits, ReadsTheThreeVariablesIntoTheirKinds) {
    std::vector<std::string> reads;
    // The integration variable is left unset between two that are set, which shows that a missing
    // one neither ends the reading nor shifts the others.
    auto env = [&](const char* name) -> std::optional<std::string> {
        reads.push_back(name);
        if (std::string(name) == "TEST_TIME_UNIT") return "1,2";
        if (std::string(name) == "TEST_TIME_DOCTEST") return "5,6";
        return std::nullopt;
    };
    Result<TimeLimits> read = read_time_limits(true, env);
    ASSERT_TRUE(read) << read.error().message;
    const TimeLimits& limits = *read;
    EXPECT_EQ(reads, (std::vector<std::string>{"TEST_TIME_UNIT", "TEST_TIME_INTEGRATION",
                                               "TEST_TIME_DOCTEST"}));
    EXPECT_TRUE(limits.enforce);
    EXPECT_EQ(limits.unit.warn, ms(1));
    EXPECT_EQ(limits.unit.critical, ms(2));
    // Unset, so the built-in 500 ms and 1000 ms stay in place.
    EXPECT_EQ(limits.integration.warn, ms(500));
    EXPECT_EQ(limits.integration.critical, ms(1000));
    EXPECT_EQ(limits.doc_example.warn, ms(5));
    EXPECT_EQ(limits.doc_example.critical, ms(6));
}

TEST(TimeLimits, MalformedVariableNamesTheFirstInOrderAndEndsTheReading) {
    std::vector<std::string> reads;
    auto env = [&](const char* name) -> std::optional<std::string> {
        // Two variables are malformed here: "7" has no comma and "x" is no number either.
        // Integration is read before doctest, so its error is the one returned and "x" is never
        // asked for.
        reads.push_back(name);
        if (std::string(name) == "TEST_TIME_DOCTEST") return "x";
        if (std::string(name) == "TEST_TIME_INTEGRATION") return "7";
        return std::nullopt;
    };
    Result<TimeLimits> read = read_time_limits(false, env);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              "Duration variable TEST_TIME_INTEGRATION expected to have 2 numbers separated by "
              "comma, but got 7");
    EXPECT_EQ(reads, (std::vector<std::string>{"TEST_TIME_UNIT", "TEST_TIME_INTEGRATION"}));
}

TEST(TimeLimits, ThresholdAndClassByKind) {
    TimeLimits limits;  // defaults
    // Only the unit pair is changed; the rows for the other kinds rely on the defaults.
    limits.unit = {ms(10), ms(10)};
    // Both limits are inclusive lower bounds: with 500 and 1000, 499 ms is normal, 500 ms warns
    // and 1000 ms is critical. The rows one nanosecond short of a limit would fail if the duration
    // were rounded to whole milliseconds before comparing.
    struct Case {
        TestKind kind;
        Duration measured;
        TimeClass expected;
    } cases[] = {
        {TestKind::Integration, ms(0), TimeClass::Normal},
        {TestKind::Integration, ms(499), TimeClass::Normal},
        {TestKind::Integration, Duration{0, 499'999'999}, TimeClass::Normal},
        {TestKind::Integration, ms(500), TimeClass::Warn},
        {TestKind::Integration, ms(999), TimeClass::Warn},
        {TestKind::Integration, Duration{0, 999'999'999}, TimeClass::Warn},
        {TestKind::Integration, ms(1000), TimeClass::Critical},
        {TestKind::Integration, ms(5000), TimeClass::Critical},
        {TestKind::DocExample, ms(500), TimeClass::Warn},
        {TestKind::DocExample, ms(1000), TimeClass::Critical},
        // warn equal to critical: at the limit is critical, never warn.
        {TestKind::Unit, Duration{0, 9'999'999}, TimeClass::Normal},
        {TestKind::Unit, ms(10), TimeClass::Critical},
        {TestKind::Unspecified, Duration{59, 999'999'999}, TimeClass::Normal},
        {TestKind::Unspecified, Duration{60, 0}, TimeClass::Warn},
        {TestKind::Unspecified, Duration{119, 999'999'999}, TimeClass::Warn},
        {TestKind::Unspecified, Duration{120, 0}, TimeClass::Critical},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_time(limits, c.kind, c.measured), c.expected)
            << static_cast<int>(c.kind) << " " << c.measured.secs << "s " << c.measured.nanos
            << "ns";
    }
    // A fresh object is needed because the unit pair of the one above was overwritten.
    TimeLimits defaults;
    EXPECT_EQ(threshold_for(defaults, TestKind::Unit).warn, ms(50));
    EXPECT_EQ(threshold_for(defaults, TestKind::Unit).critical, ms(100));
    EXPECT_EQ(threshold_for(defaults, TestKind::Integration).critical, ms(1000));
    EXPECT_EQ(threshold_for(defaults, TestKind::DocExample).warn, ms(500));
    EXPECT_EQ(threshold_for(defaults, TestKind::Unspecified).warn, ms(60'000));
    EXPECT_EQ(threshold_for(defaults, TestKind::Unspecified).critical, ms(120'000));

    // Limits near the top of the range still compare exactly.
    TimeLimits huge;
    // The three durations lie one millisecond apart at the top of the 64-bit range. Turning them
    // into 64-bit nanoseconds would overflow, and a double could not tell them apart.
    huge.integration = {ms(UINT64_MAX - 1), ms(UINT64_MAX)};
    EXPECT_EQ(classify_time(huge, TestKind::Integration, ms(UINT64_MAX - 2)), TimeClass::Normal);
    EXPECT_EQ(classify_time(huge, TestKind::Integration, ms(UINT64_MAX - 1)), TimeClass::Warn);
    EXPECT_EQ(classify_time(huge, TestKind::Integration, ms(UINT64_MAX)), TimeClass::Critical);
}

}  // namespace
}  // namespace runner
