// End-to-end transcripts of the machine-readable reports: the JSON event
// stream and the JUnit document, against the reference tool and a faulty
// stand-in. Every JSON line must parse with jq, every document with xmllint
// (and validate against the JUnit schema when it is at hand). Times, thread
// numbers and source positions vary and are masked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "harness.h"
#include "selftest/support/external_checks.h"

namespace {

const std::string kExe = GV_GOLDEN_VELL;
// The tests the suite lists, and how many.
const std::vector<std::string>& names() { return harness::golden_tests(); }
// Text rather than a number, because it is spliced straight into expected JSON lines.
std::string count() { return std::to_string(names().size()); }

// Both parameters are taken by value, so the additions below stay in this call and a caller's
// environment can be used again unchanged.
harness::Transcript run(std::vector<std::string> args,
                        std::map<std::string, std::string> env = {}) {
    // Assignment, not insertion: it replaces a value the caller may have set for this variable.
    env["TEST_UNSTABLE_OVERRIDE"] = "1";
    // Placed before the caller's arguments: `{"--list"}` is run as `-Z unstable-options --list`.
    args.insert(args.begin(), {"-Z", "unstable-options"});
    return harness::run(kExe, args, {env, {}});
}

// The stand-in in place of the tool; its stderr is `stderr_text` (escapes
// as the stand-in reads them).
std::map<std::string, std::string> standin(const std::string& stderr_text) {
    // Exit status 0 keeps the exit code check satisfied, so an expected failure comes from the
    // stderr text alone. Callers add further STANDIN_ settings to the returned map.
    return {{"VELL_BINARY", GV_STANDIN}, {"STANDIN_STDERR", stderr_text}, {"STANDIN_EXIT", "0"}};
}

// One set of masks serves both formats. It must be applied after the validity checks: a masked
// `"exec_time": T` is no longer JSON.
std::string mask(const std::string& text) {
    return harness::mask(text, harness::json_times | harness::junit_times | harness::thread_ids |
                                   harness::suite_positions);
}

// Ends with its own newline, so it closes a captured output without anything added after it.
const std::string kNote =
    "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n";
// The captured output of golden_setup failing on a tool whose stderr is `err`.
std::string setup_failure_output(const std::string& err) {
    // A newline follows `err` even when `err` already ends in a line break, so the note starts on
    // a line of its own: "x" gives "got: x", then the note.
    return "\nthread 'golden_setup' (TID) panicked at tests/golden_vell.cpp:<pos>:\n"
           "setup stderr should contain 'READY:testid', got: " +
           err + "\n" + kNote;
}

// Bytes the stand-in writes to stderr: quotes, backslash, control bytes,
// CDATA and declaration markers, a carriage return and an invalid byte.
const std::string kHostileStderr =
    "q\\\" b\\\\ \\x01 \\x1b[1m \\x7f ]]> <? <![CDATA[\\nx\\xff end\\r";
// The same as the check reports it: stderr is decoded, 0xFF becomes U+FFFD.
const std::string kHostileDecoded =
    "q\" b\\ \x01 \x1b[1m \x7f ]]> <? <![CDATA[\nx\xEF\xBF\xBD end\r";

// With a single thread each start is followed directly by its own result, so the whole stream can
// be compared in listing order.
TEST(JsonReportCli, SerialRunAgainstTheReferenceTool) {
    harness::Transcript t = run({"--format", "json", "--test-threads=1"});
    std::string expected =
        "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": " + count() + " }\n";
    for (const auto& name : names()) {
        // The two events order their keys differently: a start has the event before the name, a
        // result the name before the event. The comparison is by bytes, so the order counts.
        expected += "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + name + "\" }\n";
        expected += "{ \"type\": \"test\", \"name\": \"" + name + "\", \"event\": \"ok\" }\n";
    }
    expected +=
        "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": " + count() +
        ", \"failed\": 0, \"ignored\": 0, \"measured\": 0, \"filtered_out\": 0, \"exec_time\": T }\n";
    EXPECT_EQ(mask(t.out), expected);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(external_checks::jq_errors(t.out), "");
}

// Events of different tests may interleave here, so each test's pair is searched for instead of
// comparing the stream whole.
TEST(JsonReportCli, ParallelRunGivesEachTestItsPairOfEvents) {
    harness::Transcript t = run({"--format", "json", "--test-threads=3", "--report-time"});
    ASSERT_EQ(external_checks::jq_errors(t.out), "");
    std::string masked = mask(t.out);
    for (const auto& name : names()) {
        std::string started =
            "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + name + "\" }\n";
        std::string finished = "{ \"type\": \"test\", \"name\": \"" + name +
                               "\", \"event\": \"ok\", \"exec_time\": T }\n";
        // Positions in the same masked text, so comparing them shows that a start was written
        // before its result.
        size_t s = masked.find(started), f = masked.find(finished);
        ASSERT_NE(s, std::string::npos) << name;
        ASSERT_NE(f, std::string::npos) << name;
        EXPECT_LT(s, f) << name;
    }
    // Two lines per test and two for the suite: 10 tests would give 22. With each pair already
    // found, this leaves no room for stray or repeated events. The cast matches the signed type
    // std::count returns.
    EXPECT_EQ(std::count(t.out.begin(), t.out.end(), '\n'),
              static_cast<std::ptrdiff_t>(2 * names().size() + 2));
    EXPECT_EQ(t.status, 0);
}

TEST(JsonReportCli, ShuffleSeedAndEmptySelection) {
    // With one test selected the order is the same for any seed, which leaves just the added
    // `shuffle_seed` field to compare.
    harness::Transcript shuffled =
        run({"--format", "json", "--shuffle-seed", "7", "--exact", "golden_setup"});
    EXPECT_EQ(
        mask(shuffled.out),
        "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1, \"shuffle_seed\": 7 }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"golden_setup\" }\n"
        "{ \"type\": \"test\", \"name\": \"golden_setup\", \"event\": \"ok\" }\n"
        "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, \"ignored\": 0, "
        "\"measured\": 0, \"filtered_out\": " + harness::filtered_out(1) +
        ", \"exec_time\": T }\n");
    EXPECT_EQ(shuffled.status, 0);

    // A filter that matches nothing still gives a complete stream, counts the whole suite as
    // filtered out and succeeds.
    harness::Transcript empty = run({"--format", "json", "no_such_test"});
    EXPECT_EQ(
        mask(empty.out),
        "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 0 }\n"
        "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, \"failed\": 0, \"ignored\": 0, "
        "\"measured\": 0, \"filtered_out\": " + count() + ", \"exec_time\": T }\n");
    EXPECT_EQ(empty.status, 0);
    // Each stream ends in a newline, so the two joined are still one JSON value per line.
    EXPECT_EQ(external_checks::jq_errors(shuffled.out + empty.out), "");
}

// Checks the escaping twice: first as exact bytes, then by letting jq decode the string and
// comparing it with what the test reported.
TEST(JsonReportCli, FailingToolOutputIsEscapedOnOneLine) {
    harness::Transcript t =
        run({"--format", "json", "--exact", "golden_setup"}, standin(kHostileStderr));
    EXPECT_EQ(
        mask(t.out),
        "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"golden_setup\" }\n"
        "{ \"type\": \"test\", \"name\": \"golden_setup\", \"event\": \"failed\", \"stdout\": "
        "\"\\nthread 'golden_setup' (TID) panicked at tests/golden_vell.cpp:<pos>:\\n"
        "setup stderr should contain 'READY:testid', got: q\\\" b\\\\ \\u0001 \\u001b[1m \\u007f "
        "]]> <? <![CDATA[\\nx\xEF\xBF\xBD end\\r\\n"
        "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\\n\" }\n"
        "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 1, \"ignored\": 0, "
        "\"measured\": 0, \"filtered_out\": " + harness::filtered_out(1) +
        ", \"exec_time\": T }\n");
    EXPECT_EQ(t.status, 101);
    ASSERT_EQ(external_checks::jq_errors(t.out), "");
    // The inner find stops at the first newline and the outer one at the second, so this text
    // begins with the third line, the failed test's event.
    std::string second_line = t.out.substr(t.out.find('\n', t.out.find('\n') + 1) + 1);
    // Masked after decoding, since the thread id and the position are inside the decoded string.
    EXPECT_EQ(mask(external_checks::jq_value(second_line.substr(0, second_line.find('\n') + 1),
                                             ".stdout")),
              setup_failure_output(kHostileDecoded));
}

TEST(JsonReportCli, TimeLimitFailureCarriesTheReason) {
    auto env = standin("READY:testid\\n");
    env["STANDIN_READY"] = "1";
    env["STANDIN_SLEEP_MS"] = "30";
    env["TEST_TIME_INTEGRATION"] = "1,1";
    harness::Transcript t =
        run({"--format", "json", "--ensure-time", "--exact", "golden_setup"}, env);
    EXPECT_EQ(
        mask(t.out),
        "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"golden_setup\" }\n"
        "{ \"type\": \"test\", \"name\": \"golden_setup\", \"event\": \"failed\", \"exec_time\": T, "
        "\"reason\": \"time limit exceeded\" }\n"
        "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 1, \"ignored\": 0, "
        "\"measured\": 0, \"filtered_out\": " + harness::filtered_out(1) +
        ", \"exec_time\": T }\n");
    EXPECT_EQ(t.status, 101);
    EXPECT_EQ(external_checks::jq_errors(t.out), "");
}

TEST(JsonReportCli, ListingWritesDiscoveryEventsOnly) {
    harness::Transcript t = run({"--list", "--format", "json", "--skip", "deliver"});
    // Listing events carry source positions in a form of their own, so this uses `json_spans` in
    // place of the masks the run transcripts share.
    std::string masked = harness::mask(t.out, harness::json_spans);
    std::string expected = "{ \"type\": \"suite\", \"event\": \"discovery\" }\n";
    std::size_t listed = 0;
    for (const auto& name : names()) {
        // The same substring rule as `--skip`, applied to the names to predict what is left.
        if (name.find("deliver") != std::string::npos) continue;
        expected += "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" + name +
                    "\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
                    "\"tests/golden_vell.cpp\", <pos> }\n";
        // Counted along the way, so the totals follow the suite as tests come and go.
        ++listed;
    }
    const std::string n = std::to_string(listed);
    expected += "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": " + n +
                ", \"benchmarks\": 0, \"total\": " + n + ", \"ignored\": 0 }\n";
    EXPECT_EQ(masked, expected);
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(external_checks::jq_errors(t.out), "");
}

// No newline after the declaration: the whole document is one line.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The document's opening, up to its suite's tag.
std::string opening(std::size_t failures, std::size_t tests, std::size_t skipped) {
    return kDecl + "<testsuites>" + harness::suite_tag(failures, tests, skipped);
}
// Holds the document's single newline, at its very end.
const std::string kEnd = "<system-out/><system-err/></testsuite></testsuites>\n";
// The time is a parameter because an untimed run writes "0", while a timed one is compared after
// masking, as "T".
std::string passed_case(const std::string& name, const std::string& time) {
    return "<testcase classname=\"integration\" name=\"" + name + "\" time=\"" + time + "\"/>";
}

// Compared without masking: each case is expected with time "0" when `--report-time` is not given,
// so nothing varies.
TEST(JunitReportCli, SerialRunAgainstTheReferenceTool) {
    harness::Transcript t = run({"--format", "junit", "--test-threads=1"});
    std::string expected = opening(0, names().size(), 0);
    for (const auto& name : names()) expected += passed_case(name, "0");
    EXPECT_EQ(t.out, expected + kEnd);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(external_checks::junit_document_problems(t.out), "");
}

TEST(JunitReportCli, ParallelTimedRunListsEveryTestOnce) {
    harness::Transcript t = run({"--format", "junit", "--report-time", "--test-threads=4"});
    ASSERT_EQ(external_checks::junit_document_problems(t.out), "");
    std::string masked = mask(t.out);
    for (const auto& name : names()) {
        std::string element = passed_case(name, "T");
        // The second search starts one character past the first hit, so finding nothing there
        // proves the element occurs once.
        size_t at = masked.find(element);
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_EQ(masked.find(element, at + 1), std::string::npos) << name;
    }
    // find gives the first newline; when that is also the last character, there is no other.
    EXPECT_EQ(masked.find('\n'), masked.size() - 1);
    EXPECT_EQ(t.status, 0);
}

TEST(JunitReportCli, FailingToolOutputStaysWellFormed) {
    harness::Transcript t =
        run({"--format", "junit", "--report-time", "--test-threads=1", "golden_s"},
            standin(kHostileStderr));
    ASSERT_EQ(external_checks::junit_document_problems(t.out), "") << t.out;
    // Of golden_session_resume_empty, golden_setup, golden_stop_all and
    // golden_stop_nonexistent, the two that look for a marker fail.
    EXPECT_EQ(mask(t.out).substr(0, opening(0, 0, 0).size()), opening(2, 4, 0));
    // The tool's output contains line breaks, yet the document must still have its only raw
    // newline at the end.
    EXPECT_EQ(t.out.find('\n'), t.out.size() - 1);
    EXPECT_EQ(t.status, 101);

    using external_checks::xpath_string;
    EXPECT_EQ(xpath_string(t.out, "count(//testcase/failure[@type=\"assert\"])"), "2");
    // The parser reads the carriage return back as a line feed; the control
    // bytes XML cannot carry come back as visible escapes.
    std::string readable = "q\" b\\ \\u0001 \\u001b[1m \x7f ]]> <? <![CDATA[\nx\xEF\xBF\xBD end\n";
    // 0x7F comes back as itself, since XML 1.0 allows it, while 0x01 and 0x1B come back as the
    // text of their escapes.
    EXPECT_EQ(mask(xpath_string(t.out, "string(//testcase[@name=\"golden_setup\"]/system-out)")),
              setup_failure_output(readable));
    EXPECT_EQ(xpath_string(t.out, "string(//testcase[@name=\"golden_setup\"]/@classname)"),
              "integration");
}

TEST(JunitReportCli, TimeLimitFailureHasNoOutput) {
    auto env = standin("READY:testid\\n");
    env["STANDIN_READY"] = "1";
    env["STANDIN_SLEEP_MS"] = "30";
    env["TEST_TIME_INTEGRATION"] = "1,1";
    harness::Transcript t =
        run({"--format", "junit", "--ensure-time", "--exact", "golden_setup"}, env);
    // An exceeded limit has the failure type `timeout` instead of `assert`, and the case has no
    // `system-out` element of its own; the empty one in `kEnd` belongs to the suite.
    EXPECT_EQ(mask(t.out),
              opening(1, 1, 0) +
                  "<testcase classname=\"integration\" name=\"golden_setup\" time=\"T\">"
                  "<failure type=\"timeout\"/></testcase>" +
                  kEnd);
    EXPECT_EQ(t.status, 101);
    EXPECT_EQ(external_checks::junit_document_problems(t.out), "");
}

TEST(JunitReportCli, EmptySelectionAndListing) {
    harness::Transcript empty = run({"--format", "junit", "no_such_test"});
    // No test selected still yields a full document with an empty suite, not empty output.
    EXPECT_EQ(empty.out, opening(0, 0, 0) + kEnd);
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(external_checks::junit_document_problems(empty.out), "");

    // Listing in this style is the plain listing.
    harness::Transcript listing = run({"--list", "--format", "junit", "golden_stop"});
    EXPECT_EQ(listing.out,
              "golden_stop_all: test\ngolden_stop_nonexistent: test\n\n2 tests, 0 benchmarks\n");
    EXPECT_EQ(listing.status, 0);
}

}  // namespace
