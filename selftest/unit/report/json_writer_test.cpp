/*
 * Drives the JSON report writer one event call at a time and compares the exact bytes it emits, so
 * field order, spacing and the closing line feed are all part of the contract. A session ties the
 * writer to a terminal that appends to a string. A test calls an event and then drains that
 * string, which means a comparison covers only what was written since the last drain. The run
 * state is handed to the writer with counters set by hand, because no runner is behind it here.
 * Several outputs are also read back by jq, as a second opinion on whether they are valid JSON.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runner/report/report_writer.h"
#include "runner/terminal/terminal.h"
#include "selftest/support/external_checks.h"

namespace {

using runner::Duration;
using runner::RunState;
using runner::TestDescriptor;
using runner::TestKind;
using K = runner::TestOutcome::Kind;

// Only the listing event prints a source path, and none of the expected lines shows the kind, so
// both can be fixed here. A test that lists something sets the positions itself.
TestDescriptor test_named(std::string_view name) {
    TestDescriptor d;
    d.name = name;
    d.kind = TestKind::Integration;
    d.source_path = "tests/golden_vell.cpp";
    return d;
}

// A JSON writer over a string sink; take() returns what it wrote since the
// last call.
struct JsonSession {
    // The order of these members matters. The terminal keeps the address of the string, so the
    // string is built first and destroyed after it, and the writer is made last, in the
    // constructor body. Copying or moving a session would leave the terminal pointing at the old
    // string.
    std::string text;
    runner::ColorTerminal out = runner::ColorTerminal::plain(&text);
    std::unique_ptr<runner::ReportWriter> writer;
    RunState state;

    explicit JsonSession(bool show_output = false) {
        runner::WriterSettings settings;
        settings.show_output = show_output;
        writer = runner::make_json_writer(out, settings);
    }

    // The exchange empties the string in place instead of replacing the object, so the address
    // held by the terminal stays valid for the next event.
    std::string take() { return std::exchange(text, {}); }
};

TEST(JsonWriter, ListingEvents) {
    JsonSession s;
    ASSERT_TRUE(s.writer->listing_started());
    EXPECT_EQ(s.take(), "{ \"type\": \"suite\", \"event\": \"discovery\" }\n");

    TestDescriptor plain = test_named("golden_setup");
    // The path holds one backslash, which JSON must double. The expected literal therefore has
    // four of them: two for JSON, each doubled again for C++.
    plain.source_path = "tests\\golden_vell";
    plain.start_line = 195;
    plain.start_col = 4;
    plain.end_line = 195;
    plain.end_col = 16;
    ASSERT_TRUE(s.writer->test_listed(plain, "test"));
    // A listed test that is not ignored still carries an empty ignore_message. The finished events
    // below differ, as they leave out fields that have no value.
    EXPECT_EQ(s.take(),
              "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"golden_setup\", "
              "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
              "\"tests\\\\golden_vell\", \"start_line\": 195, \"start_col\": 4, "
              "\"end_line\": 195, \"end_col\": 16 }\n");

    TestDescriptor ignored = test_named("golden_slow");
    ignored.ignore = true;
    ignored.has_ignore_message = true;
    ignored.ignore_message = "needs \"net\"";
    ignored.start_line = 7;
    ignored.start_col = 1;
    ignored.end_line = 9;
    ignored.end_col = 2;
    ASSERT_TRUE(s.writer->test_listed(ignored, "test"));
    EXPECT_EQ(s.take(),
              "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"golden_slow\", "
              "\"ignore\": true, \"ignore_message\": \"needs \\\"net\\\"\", \"source_path\": "
              "\"tests/golden_vell.cpp\", \"start_line\": 7, \"start_col\": 1, "
              "\"end_line\": 9, \"end_col\": 2 }\n");

    // The total is worked out by the writer as tests plus benchmarks, 9 + 2 = 11. The ignored test
    // is not added on top.
    runner::ListingState listing;
    listing.tests = 9;
    listing.benchmarks = 2;
    listing.ignored = 1;
    ASSERT_TRUE(s.writer->listing_finished(listing));
    EXPECT_EQ(s.take(),
              "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 9, \"benchmarks\": 2, "
              "\"total\": 11, \"ignored\": 1 }\n");
}

TEST(JsonWriter, SuiteAndTestProgressEvents) {
    JsonSession s;
    ASSERT_TRUE(s.writer->run_started(9, std::nullopt));
    EXPECT_EQ(s.take(), "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 9 }\n");
    // A seed of 0 is still a seed and is written, while the absent seed above leaves the field
    // out. The writer has to ask whether there is a value, not whether it is nonzero.
    ASSERT_TRUE(s.writer->run_started(0, 0));
    EXPECT_EQ(s.take(),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 0, "
              "\"shuffle_seed\": 0 }\n");
    // The largest seed must come out with all its digits. Passing through a double would round it
    // up to 18446744073709551616.
    ASSERT_TRUE(s.writer->run_started(3, UINT64_MAX));
    EXPECT_EQ(s.take(),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 3, "
              "\"shuffle_seed\": 18446744073709551615 }\n");
    ASSERT_TRUE(s.writer->test_started(test_named("golden_setup")));
    EXPECT_EQ(s.take(),
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"golden_setup\" }\n");
    // This event reports a test that is still running, so its line has a name but no time or
    // outcome, although the event is called timeout.
    ASSERT_TRUE(s.writer->test_running_long(test_named("golden_send")));
    EXPECT_EQ(s.take(),
              "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": \"golden_send\" }\n");
}

// One finished test and the rest of the line it should give. The fixed head of the line is added
// in the loop, so a row spells out just the part that depends on the outcome.
struct FinishedCase {
    const char* what;
    K kind;
    std::string message;
    std::optional<Duration> exec_time;
    std::string output;
    bool show_output;
    std::string ignore_message;  // empty: the test has none
    std::string expected_tail;   // after "{ \"type\": \"test\", \"name\": \"t\", "
};

TEST(JsonWriter, FinishedEventFieldsByOutcome) {
    // Times are written as seconds with up to nine decimals and no trailing zeros: 250,000,000 ns
    // gives 0.25, 1,234,567 ns gives 0.001234567, and two whole seconds give a bare 2. A time of
    // zero is written as 0, while an absent time drops the field.
    const Duration quarter{0, 250'000'000};
    const FinishedCase cases[] = {
        {"passed", K::Passed, "", std::nullopt, "", false, "", "\"event\": \"ok\" }"},
        {"passed, zero time", K::Passed, "", Duration{}, "", false, "",
         "\"event\": \"ok\", \"exec_time\": 0 }"},
        {"passed, 2 s", K::Passed, "", Duration{2, 0}, "", false, "",
         "\"event\": \"ok\", \"exec_time\": 2 }"},
        {"passed, small time", K::Passed, "", Duration{0, 1'234'567}, "", false, "",
         "\"event\": \"ok\", \"exec_time\": 0.001234567 }"},
        {"passed output hidden", K::Passed, "", std::nullopt, "hi\n", false, "",
         "\"event\": \"ok\" }"},
        {"passed output shown", K::Passed, "", std::nullopt, "hi\n", true, "",
         "\"event\": \"ok\", \"stdout\": \"hi\\n\" }"},
        {"passed no output, show on", K::Passed, "", std::nullopt, "", true, "",
         "\"event\": \"ok\" }"},
        {"failed with output", K::Failed, "", quarter, "boom\n", false, "",
         "\"event\": \"failed\", \"exec_time\": 0.25, \"stdout\": \"boom\\n\" }"},
        {"failed without output", K::Failed, "", std::nullopt, "", false, "",
         "\"event\": \"failed\" }"},
        {"failed with message", K::FailedWithMessage, "panic did not contain \"x\"", quarter, "out",
         false, "",
         "\"event\": \"failed\", \"exec_time\": 0.25, \"stdout\": \"out\", "
         "\"message\": \"panic did not contain \\\"x\\\"\" }"},
        {"time limit", K::TimeLimitExceeded, "", Duration{61, 500'000'000}, "slow", false, "",
         "\"event\": \"failed\", \"exec_time\": 61.5, \"stdout\": \"slow\", "
         "\"reason\": \"time limit exceeded\" }"},
        {"ignored, no message", K::Ignored, "", std::nullopt, "", false, "",
         "\"event\": \"ignored\" }"},
        {"ignored with message", K::Ignored, "", std::nullopt, "", false, "slow\ttest",
         "\"event\": \"ignored\", \"message\": \"slow\\ttest\" }"},
    };
    // The show_output setting is fixed when the writer is made, so each row needs its own session.
    // It matters for passing tests alone: a failed test's output is written with the setting off
    // too.
    for (const auto& c : cases) {
        JsonSession s(c.show_output);
        TestDescriptor t = test_named("t");
        // The flag is derived from the text, so this table cannot express a test whose ignore
        // message is present but empty.
        t.has_ignore_message = !c.ignore_message.empty();
        t.ignore_message = c.ignore_message;
        t.ignore = c.kind == K::Ignored;
        ASSERT_TRUE(
            s.writer->test_finished({0, t, {c.kind, c.message}, c.exec_time, c.output}, s.state));
        std::string line = s.take();
        EXPECT_EQ(line, "{ \"type\": \"test\", \"name\": \"t\", " + c.expected_tail + "\n")
            << c.what;
        GV_EXTERNAL_CHECK(EXPECT_EQ(external_checks::jq_errors(line), "") << c.what);
    }
}

TEST(JsonWriter, CapturedOutputIsDecodedThenEscaped) {
    JsonSession s;
    // The NUL is appended as a single character because a string built from a plain literal would
    // end there. The blanks after the hex escapes are needed too: without them, a following d, e
    // or b would be read as another hex digit.
    std::string output =
        std::string("tab\t cr\r quote\" back\\ one\x01 del\x7F e\xC3\xA9 bad\xFF ") +
        std::string("nul", 3) + '\0' + "\nend";
    ASSERT_TRUE(s.writer->test_finished(
        {0, test_named("x/y"), {K::Failed, ""}, std::nullopt, output}, s.state));
    std::string line = s.take();
    EXPECT_EQ(line,
              "{ \"type\": \"test\", \"name\": \"x/y\", \"event\": \"failed\", \"stdout\": "
              "\"tab\\t cr\\r quote\\\" back\\\\ one\\u0001 del\\u007f e\xC3\xA9 "
              "bad\xEF\xBF\xBD nul\\u0000\\nend\" }\n");
    GV_EXTERNAL_CHECK(ASSERT_EQ(external_checks::jq_errors(line), ""));
    // Reading the field back gives the original bytes, NUL included, except for the one invalid
    // byte. That replacement is the only loss.
    GV_EXTERNAL_CHECK(EXPECT_EQ(
        external_checks::jq_value(line, ".stdout"),
        std::string("tab\t cr\r quote\" back\\ one\x01 del\x7F e\xC3\xA9 bad\xEF\xBF\xBD nul") +
            '\0' + "\nend"));
}

TEST(JsonWriter, NamesAndMessagesStayOnOneLine) {
    JsonSession s;
    TestDescriptor t = test_named("odd \"name\"\nwith break");
    ASSERT_TRUE(s.writer->test_started(t));
    // The string is not drained between the two events, so the comparison below also shows that
    // they give two lines and no more, although the name and the message contain line breaks of
    // their own.
    ASSERT_TRUE(s.writer->test_finished(
        {0, t, {K::FailedWithMessage, "line 1\nline 2\r\n\xFE"}, std::nullopt, ""}, s.state));
    std::string lines = s.take();
    EXPECT_EQ(
        lines,
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"odd \\\"name\\\"\\nwith break\" }\n"
        "{ \"type\": \"test\", \"name\": \"odd \\\"name\\\"\\nwith break\", \"event\": \"failed\", "
        "\"message\": \"line 1\\nline 2\\r\\n\xEF\xBF\xBD\" }\n");
    GV_EXTERNAL_CHECK(EXPECT_EQ(external_checks::jq_errors(lines), ""));
}

TEST(JsonWriter, SuiteFinishedEvent) {
    JsonSession s;
    s.state.passed = 7;
    s.state.ignored = 1;
    s.state.filtered_out = 3;
    s.state.run_time = Duration{1, 500'000'000};
    // The result has two layers: whether the line could be written, and inside it whether the run
    // passed. The outer one is asserted first because the answer can be read only from a success.
    auto ok = s.writer->run_finished(s.state);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(*ok);
    EXPECT_EQ(s.take(),
              "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 7, \"failed\": 0, "
              "\"ignored\": 1, \"measured\": 0, \"filtered_out\": 3, \"exec_time\": 1.5 }\n");

    // The other counters keep their values, so two failures alone turn both the event name and the
    // answer. Clearing the run time removes exec_time from the line.
    s.state.failed = 2;
    s.state.run_time.reset();
    auto failed = s.writer->run_finished(s.state);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(*failed);
    EXPECT_EQ(s.take(),
              "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 7, \"failed\": 2, "
              "\"ignored\": 1, \"measured\": 0, \"filtered_out\": 3 }\n");
}

TEST(JsonWriter, EmptyRunWritesTwoLines) {
    JsonSession s;
    s.state.filtered_out = 9;
    // A run time of zero is present, so exec_time appears as 0. A run of no tests counts as ok,
    // even though nine were filtered out.
    s.state.run_time = Duration{};
    ASSERT_TRUE(s.writer->run_started(0, std::nullopt));
    ASSERT_TRUE(s.writer->run_finished(s.state));
    std::string lines = s.take();
    EXPECT_EQ(
        lines,
        "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 0 }\n"
        "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, \"failed\": 0, \"ignored\": 0, "
        "\"measured\": 0, \"filtered_out\": 9, \"exec_time\": 0 }\n");
    GV_EXTERNAL_CHECK(EXPECT_EQ(external_checks::jq_errors(lines), ""));
}

}  // namespace
