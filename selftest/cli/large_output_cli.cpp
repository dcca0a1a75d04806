// A tool whose standard output is megabytes long: the stdout check's
// message (five bytes of byte list per byte) reaches the report whole, in
// the pretty form (where an output this large is written from where the
// run holds it, not copied into the report text), the JUnit form and the
// JSON form (both written a mebibyte at a time).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness.h"

namespace {

using harness::Env;

// The thread id and the times vary from run to run.
std::string mask(const std::string& text) {
    return harness::mask(text, harness::thread_ids | harness::finish_times |
                                   harness::junit_times | harness::json_times);
}

std::string byte_list(const std::string& bytes) {
    std::string text = "[";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    return text + "]";
}

// Where golden_list_empty checks its stdout, as the failure names it.
std::string stdout_check_position() {
    const std::string source =
        harness::slurp(std::string(GV_SOURCE_DIR) + "/tests/golden_vell.cpp");
    const size_t at = source.find("check_stdout(", source.find("GOLDEN_TEST(golden_list_empty)"));
    const size_t line =
        1 + static_cast<size_t>(std::count(source.begin(), source.begin() + at, '\n'));
    const size_t column = at - source.rfind('\n', at) + std::string("check_stdout").size();
    return "tests/golden_vell.cpp:" + std::to_string(line) + ":" + std::to_string(column);
}

TEST(GoldenCli, AMegabyteStdoutMismatchIsReportedWhole) {
    // Two MiB and one byte of 'o' on stdout (and of 'e' on stderr).
    const size_t size = (size_t{1} << 21) + 1;
    Env env{{{"VELL_BINARY", GV_STANDIN},
             {"STANDIN_BIG", std::to_string(size)},
             {"TEST_UNSTABLE_OVERRIDE", "1"}},
            {}};
    const std::string message =
        "assertion `left == right` failed\n  left: " + byte_list(std::string(size, 'o')) +
        "\n right: " + byte_list("listeners: 0\n");
    const std::string note =
        "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace";
    const std::string at =
        "thread 'golden_list_empty' (TID) panicked at " + stdout_check_position() + ":";

    harness::Transcript pretty =
        harness::run(GV_GOLDEN_VELL, {"--exact", "golden_list_empty"}, env);
    EXPECT_EQ(pretty.status, 101);
    EXPECT_TRUE(mask(pretty.out) ==
                "\nrunning 1 test\ntest golden_list_empty ... FAILED\n\nfailures:\n\n"
                "---- golden_list_empty stdout ----\n\n" +
                    at + "\n" + message + "\n" + note +
                    "\n\n\nfailures:\n    golden_list_empty\n\ntest result: FAILED. 0 passed; 1 "
                    "failed; 0 ignored; 0 measured; " +
                    harness::filtered_out(1) +
                    " filtered out; finished in T\n\n")
        << "pretty report of " << pretty.out.size() << " bytes differs";

    harness::Transcript junit = harness::run(
        GV_GOLDEN_VELL,
        {"--exact", "golden_list_empty", "-Z", "unstable-options", "--format", "junit"}, env);
    EXPECT_EQ(junit.status, 101);
    auto cdata = [](const std::string& line) { return "<![CDATA[" + line + "]]>&#xA;"; };
    std::string left = message.substr(0, message.find("\n right: "));
    EXPECT_TRUE(mask(junit.out) ==
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
                "package=\"test\" id=\"0\" errors=\"0\" failures=\"1\" tests=\"1\" skipped=\"0\" >"
                "<testcase classname=\"integration\" name=\"golden_list_empty\" time=\"T\">"
                "<failure type=\"assert\"/><system-out>" +
                    cdata("") + cdata(at) + cdata("assertion `left == right` failed") +
                    cdata(left.substr(left.find("  left: "))) +
                    cdata(" right: " + byte_list("listeners: 0\n")) + cdata(note) +
                    "<![CDATA[]]></system-out></testcase><system-out/><system-err/></testsuite>"
                    "</testsuites>\n")
        << "JUnit report of " << junit.out.size() << " bytes differs";

    harness::Transcript json = harness::run(
        GV_GOLDEN_VELL,
        {"--exact", "golden_list_empty", "-Z", "unstable-options", "--format", "json"}, env);
    EXPECT_EQ(json.status, 101);
    std::string captured;  // as a JSON string body: only line feeds need escapes here
    for (char c : "\n" + at + "\n" + message + "\n" + note + "\n") {
        if (c == '\n') captured += "\\n";
        else captured += c;
    }
    EXPECT_TRUE(
        mask(json.out) ==
        "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"golden_list_empty\" }\n"
        "{ \"type\": \"test\", \"name\": \"golden_list_empty\", \"event\": \"failed\", "
        "\"stdout\": \"" +
            captured +
            "\" }\n{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": "
            "1, \"ignored\": 0, \"measured\": 0, \"filtered_out\": " +
            harness::filtered_out(1) + ", \"exec_time\": T }\n")
        << "JSON report of " << json.out.size() << " bytes differs";
}

}  // namespace
