/*
 * Drives the JUnit report writer through whole runs and compares the resulting XML document. The
 * writer emits the declaration when the run starts, collects results silently, and writes the
 * suite and its test cases when the run finishes, since the suite tag in front needs the final
 * counts. The session plays the runner's part: it gives a result to the writer first and then
 * records it in the run state that the final call receives. Text that XML cannot hold directly is
 * checked by parsing the document again with external tools.
 */
#include <gtest/gtest.h>

#include <filesystem>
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
using runner::TestOutcome;
using K = TestOutcome::Kind;

// The declaration has no line feed after it. The single line feed of a document is the one that
// ends kEnd, so the report stays on one line.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kEnd = "<system-out/><system-err/></testsuite></testsuites>\n";

// The three counts are plain ints in the order failures, tests, skipped, so swapped arguments
// would still compile. The errors count is fixed at 0, and the blank before the closing bracket is
// part of the expected bytes.
std::string suite_tag(int failures, int tests, int skipped) {
    return "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
           std::to_string(failures) + "\" tests=\"" + std::to_string(tests) + "\" skipped=\"" +
           std::to_string(skipped) + "\" >";
}

TestDescriptor test_named(std::string_view name, TestKind kind = TestKind::Integration) {
    TestDescriptor d;
    d.name = name;
    d.kind = kind;
    return d;
}

// A JUnit writer over a string sink, with the counters the runner keeps.
struct JunitSession {
    // The string has to stay ahead of the terminal that keeps its address. Nothing drains it, so
    // it holds the whole document from the run's start until a test clears it.
    std::string text;
    runner::ColorTerminal out = runner::ColorTerminal::plain(&text);
    std::unique_ptr<runner::ReportWriter> writer;
    RunState state;
    uint64_t next_id = 0;

    explicit JunitSession(bool show_output = false) {
        runner::WriterSettings settings;
        settings.show_output = show_output;
        writer = runner::make_junit_writer(out, settings);
    }

    // The writer sees the result before the state counts it, and the result is moved into the
    // state only after that call has returned. In the other order the writer would get a
    // moved-from object. A failed assertion here leaves this helper, not the calling test, and the
    // state is then not updated.
    void finish(const TestDescriptor& t, TestOutcome o, std::optional<Duration> time = {},
                std::string output = {}) {
        runner::FinishedTest done{next_id++, t, o, time, std::move(output)};
        ASSERT_TRUE(writer->test_finished(done, state));
        state.update(std::move(done));
    }
    // The writer's answer must agree with the state: true exactly when nothing failed. The check
    // is an EXPECT because an ASSERT cannot return from a function that yields a string, hence the
    // guard before the answer is read.
    std::string run_to_end() {
        auto r = writer->run_finished(state);
        EXPECT_TRUE(r);
        if (r) {
            EXPECT_EQ(*r, state.failed == 0);
        }
        return text;
    }
};

TEST(JunitWriter, EmptyRun) {
    JunitSession s;
    ASSERT_TRUE(s.writer->run_started(0, std::nullopt));
    EXPECT_EQ(s.text, kDecl);
    // This pins the length of the constant itself, so an edit to the declaration cannot slip
    // through by changing both sides of the comparison above.
    EXPECT_EQ(s.text.size(), 38u);
    std::string doc = s.run_to_end();
    EXPECT_EQ(doc, kDecl + suite_tag(0, 0, 0) + kEnd);
    GV_EXTERNAL_CHECK(EXPECT_EQ(external_checks::junit_document_problems(doc), ""));
}

TEST(JunitWriter, NothingIsWrittenBetweenStartAndFinish) {
    JunitSession s;
    s.state.total = 2;
    // The seed leaves no trace in the document, and neither do the start and long-running events
    // that follow.
    ASSERT_TRUE(s.writer->run_started(2, 42));
    ASSERT_TRUE(s.writer->test_started(test_named("golden_setup")));
    ASSERT_TRUE(s.writer->test_running_long(test_named("golden_setup")));
    s.finish(test_named("golden_setup"), {K::Passed, ""});
    s.finish(test_named("golden_list_empty"), {K::Passed, ""});
    // Two tests have finished, yet just the declaration is there. Tests that have no recorded time
    // get time="0" later, instead of losing the attribute.
    EXPECT_EQ(s.text, kDecl);
    std::string doc = s.run_to_end();
    EXPECT_EQ(doc,
              kDecl + suite_tag(0, 2, 0) +
                  "<testcase classname=\"integration\" name=\"golden_setup\" time=\"0\"/>"
                  "<testcase classname=\"integration\" name=\"golden_list_empty\" time=\"0\"/>" +
                  kEnd);
    GV_EXTERNAL_CHECK(EXPECT_EQ(external_checks::junit_document_problems(doc), ""));
}

TEST(JunitWriter, ElementsByOutcomeInFinishingOrder) {
    JunitSession s;
    // The eight results give failures 4 (two plain, one with a message, one time limit) and
    // skipped 2. Ignored tests count in the suite tag but get no element, so six test cases follow
    // for tests="8".
    s.state.total = 8;
    ASSERT_TRUE(s.writer->run_started(8, std::nullopt));
    s.finish(test_named("p_quiet"), {K::Passed, ""}, Duration{1, 500'000'000}, "");
    s.finish(test_named("p_loud"), {K::Passed, ""}, Duration{0, 1'234'567}, "said\n");
    // A line feed cannot stay inside CDATA on a one-line document, and a character reference is
    // not read there. The section is closed, &#xA; is written and a new section is opened, which
    // leaves an empty section at the end of this output.
    s.finish(test_named("f_out"), {K::Failed, ""}, Duration{2, 0}, "x\n");
    s.finish(test_named("f_none"), {K::Failed, ""}, std::nullopt, "");
    s.finish(test_named("i_one"), {K::Ignored, ""});
    s.finish(test_named("m_msg"), {K::FailedWithMessage, "expected panic"}, std::nullopt, "o");
    // A test over its time limit gets a failure of type timeout, and its output is left out,
    // unlike that of the other failures.
    s.finish(test_named("t_slow"), {K::TimeLimitExceeded, ""}, Duration{70, 0}, "never shown");
    s.finish(test_named("i_two"), {K::Ignored, ""});
    std::string doc = s.run_to_end();
    EXPECT_EQ(
        doc, kDecl + suite_tag(4, 8, 2) +
                 "<testcase classname=\"integration\" name=\"p_quiet\" time=\"1.5\"/>"
                 "<testcase classname=\"integration\" name=\"p_loud\" time=\"0.001234567\"/>"
                 "<testcase classname=\"integration\" name=\"f_out\" time=\"2\">"
                 "<failure type=\"assert\"/><system-out><![CDATA[x]]>&#xA;<![CDATA[]]></system-out>"
                 "</testcase>"
                 "<testcase classname=\"integration\" name=\"f_none\" time=\"0\">"
                 "<failure type=\"assert\"/></testcase>"
                 "<testcase classname=\"integration\" name=\"m_msg\" time=\"0\">"
                 "<failure message=\"expected panic\" type=\"assert\"/>"
                 "<system-out><![CDATA[o]]></system-out></testcase>"
                 "<testcase classname=\"integration\" name=\"t_slow\" time=\"70\">"
                 "<failure type=\"timeout\"/></testcase>" +
                 kEnd);
    GV_EXTERNAL_CHECK(EXPECT_EQ(external_checks::junit_document_problems(doc), ""));
}

TEST(JunitWriter, PassingOutputOnlyWithShowOutput) {
    JunitSession s(true);
    s.state.total = 2;
    ASSERT_TRUE(s.writer->run_started(2, std::nullopt));
    // The writer splits the section between < and ? so that the pair never stands together in the
    // document. A parser joins the two sections again and reads the original text.
    s.finish(test_named("loud"), {K::Passed, ""}, std::nullopt, "hello <?x\n");
    // Even with show_output on, an empty output adds no element, so the test case stays
    // self-closing.
    s.finish(test_named("quiet"), {K::Passed, ""}, std::nullopt, "");
    std::string doc = s.run_to_end();
    EXPECT_EQ(doc, kDecl + suite_tag(0, 2, 0) +
                       "<testcase classname=\"integration\" name=\"loud\" time=\"0\"><system-out>"
                       "<![CDATA[hello <]]><![CDATA[?x]]>&#xA;<![CDATA[]]></system-out></testcase>"
                       "<testcase classname=\"integration\" name=\"quiet\" time=\"0\"/>" +
                       kEnd);
    GV_EXTERNAL_CHECK(EXPECT_EQ(external_checks::junit_document_problems(doc), ""));
}

// Each element finds its output by its test, whatever order the run state
// recorded the results in.
TEST(JunitWriter, OutputsFollowTheirTestsNotTheStateOrder) {
    JunitSession s(true);
    s.state.total = 3;
    ASSERT_TRUE(s.writer->run_started(3, std::nullopt));
    // The ids are neither ascending nor consecutive, so a match that relied on their order would
    // show up here.
    std::vector<runner::FinishedTest> done = {
        {7, test_named("first"), {K::Failed, ""}, std::nullopt, "one"},
        {3, test_named("second"), {K::Failed, ""}, std::nullopt, "two"},
        {5, test_named("third"), {K::Passed, ""}, std::nullopt, "three"},
    };
    for (const auto& d : done) ASSERT_TRUE(s.writer->test_finished(d, s.state));
    // Recording in reverse puts "second" before "first" in the state's failures. Pairing by
    // position would swap "one" and "two", while the elements must still follow the order of the
    // writer's calls. This is why the test does not use finish(), which records each result at
    // once.
    for (auto it = done.rbegin(); it != done.rend(); ++it) s.state.update(*it);
    std::string doc = s.run_to_end();
    EXPECT_EQ(doc, kDecl + suite_tag(2, 3, 0) +
                       "<testcase classname=\"integration\" name=\"first\" time=\"0\">"
                       "<failure type=\"assert\"/><system-out><![CDATA[one]]></system-out>"
                       "</testcase>"
                       "<testcase classname=\"integration\" name=\"second\" time=\"0\">"
                       "<failure type=\"assert\"/><system-out><![CDATA[two]]></system-out>"
                       "</testcase>"
                       "<testcase classname=\"integration\" name=\"third\" time=\"0\">"
                       "<system-out><![CDATA[three]]></system-out></testcase>" +
                       kEnd);
}

TEST(JunitWriter, ClassAndTestNamesByKind) {
    struct Case {
        TestKind kind;
        std::string name, class_attr, name_attr;
    };
    // Unit names split at the last "::", so a::b::c gives a::b and c. Documentation examples are
    // trimmed and split at the first " - ", so "a - b - c" gives a and "b - c". Without a
    // separator the class is "package". Integration and unspecified names are never split.
    const Case cases[] = {
        {TestKind::Integration, "golden_setup", "integration", "golden_setup"},
        {TestKind::Integration, "a::b", "integration", "a::b"},
        {TestKind::Unit, "a::b::c", "a::b", "c"},
        {TestKind::Unit, "m::t", "m", "t"},
        {TestKind::Unit, "solo", "package", "solo"},
        {TestKind::DocExample, " src/lib - item (line 3) ", "src/lib", "item (line 3)"},
        {TestKind::DocExample, "a - b - c", "a", "b - c"},
        {TestKind::DocExample, "no separator", "package", "no separator"},
        {TestKind::Unspecified, "x::y", "unknown", "x::y"},
    };
    for (const auto& c : cases) {
        JunitSession s;
        s.state.total = 1;
        ASSERT_TRUE(s.writer->run_started(1, std::nullopt));
        s.finish(test_named(c.name, c.kind), {K::Passed, ""});
        std::string doc = s.run_to_end();
        EXPECT_EQ(doc, kDecl + suite_tag(0, 1, 0) + "<testcase classname=\"" + c.class_attr +
                           "\" name=\"" + c.name_attr + "\" time=\"0\"/>" + kEnd)
            << c.name;
        GV_EXTERNAL_CHECK(EXPECT_EQ(external_checks::junit_document_problems(doc), "") << c.name);
    }
}

TEST(JunitWriter, HostileTextKeepsTheDocumentWellFormedOnOneLine) {
    // The kind is Unit and the name has no "::", so the class falls back to "package" and the
    // whole text lands in the name attribute.
    const std::string name = "we\"ird <name> & 'q' \\ \x01\nnext";
    const std::string message = "assertion failed\n  left: \"a]]>b\"\n right: <?x \x07 \xFF";
    // This output holds the end and the start of a CDATA section, control characters, and an
    // overlong two-byte sequence that is not valid UTF-8. Each of its two bytes is expected back
    // as a replacement character of its own.
    const std::string output = "out \"q\" \\ \x02\x1B[0m ]]> <? <![CDATA[\n\r\n\xC0\xAF end";
    JunitSession s;
    s.state.total = 2;
    ASSERT_TRUE(s.writer->run_started(2, std::nullopt));
    s.finish(test_named(name, TestKind::Unit), {K::FailedWithMessage, message}, std::nullopt,
             output);
    // U+FFFF is valid UTF-8 but not a legal XML character, and neither is NUL. The NUL needs the
    // explicit length, or the string would be empty.
    s.finish(test_named("c::" + std::string("\xEF\xBF\xBF"), TestKind::Unit), {K::Failed, ""},
             std::nullopt, std::string("\0", 1));
    std::string doc = s.run_to_end();
    // The first line feed found is also the last byte, so there is none before it. This needs no
    // external tool and therefore comes ahead of the checks that do.
    EXPECT_EQ(doc.find('\n'), doc.size() - 1);
    GV_REQUIRE_EXTERNAL_CHECKS();
    ASSERT_EQ(external_checks::junit_document_problems(doc), "") << doc;

    using external_checks::xpath_string;
    EXPECT_EQ(xpath_string(doc, "string(//testcase[1]/@classname)"), "package");
    EXPECT_EQ(xpath_string(doc, "string(//testcase[1]/@name)"),
              "we\"ird <name> & 'q' \\ \\u0001\nnext");
    EXPECT_EQ(xpath_string(doc, "string(//testcase[1]/failure/@message)"),
              "assertion failed\n  left: \"a]]>b\"\n right: <?x \\u0007 \xEF\xBF\xBD");
    // The parser reads the carriage return back as a line feed.
    EXPECT_EQ(xpath_string(doc, "string(//testcase[1]/system-out)"),
              "out \"q\" \\ \\u0002\\u001b[0m ]]> <? <![CDATA[\n\n\n\xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_EQ(xpath_string(doc, "string(//testcase[2]/@name)"), "\\uffff");
    EXPECT_EQ(xpath_string(doc, "string(//testcase[2]/system-out)"), "\\u0000");
}

TEST(JunitWriter, ResultsAreEmptiedByRunFinished) {
    JunitSession s;
    s.state.total = 1;
    ASSERT_TRUE(s.writer->run_started(1, std::nullopt));
    s.finish(test_named("once"), {K::Failed, ""});
    s.run_to_end();
    s.text.clear();
    std::string again = s.run_to_end();
    // The second call has no results left to write, but the counts come from the state, which
    // still holds one failure. There is no declaration either, since that belongs to run_started.
    EXPECT_EQ(again, suite_tag(1, 1, 0) + kEnd);
    GV_EXTERNAL_CHECK(EXPECT_EQ(external_checks::junit_document_problems(again), ""));
}

TEST(JunitWriter, HasNoListingOfItsOwn) {
    // A JUnit listing is the pretty one; this writer writes nothing there.
    JunitSession s;
    // The listing calls report success although they write nothing, so a caller can treat this
    // writer like the others.
    EXPECT_TRUE(s.writer->listing_started());
    EXPECT_TRUE(s.writer->test_listed(test_named("t"), "test"));
    EXPECT_TRUE(s.writer->listing_finished(runner::ListingState{}));
    EXPECT_EQ(s.text, "");
}

}  // namespace
