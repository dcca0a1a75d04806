// The JUnit file's document writer on its own: the suite's name from the
// program's path on either platform, and a failure text cut where a UTF-8
// sequence starts, saying how much was left out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runner/report/report_writer.h"
#include "selftest/support/external_checks.h"

namespace {

using runner::TestOutcome;

// Drives one run through a JUnit writer and gathers each piece it emits in text, which the tests
// then search. The writer's sink captures this, so a Document has to stay where it was
// constructed: moved elsewhere, its writer would go on appending to the old object.
struct Document {
    std::string text;
    std::unique_ptr<runner::ReportWriter> writer;
    runner::RunState state;

    explicit Document(std::string program) {
        runner::WriterSettings settings;
        settings.program = std::move(program);
        writer = runner::make_junit_document_writer(
            [this](std::string_view piece) -> runner::Result<void> {
                text += piece;
                return {};
            },
            settings);
    }
    void run(std::span<const runner::TestDescriptor> tests, runner::FinishedTest done) {
        // tests needs at least one entry, since tests[0] is read. A failed ASSERT here ends run()
        // only; the calling test goes on and searches whatever text had arrived by then.
        ASSERT_TRUE(writer->run_started(tests.size(), std::nullopt));
        ASSERT_TRUE(writer->tests_selected(tests));
        ASSERT_TRUE(writer->test_started(tests[0]));
        state.total = tests.size();
        // The writer sees done before update() takes it by move. So test_finished gets a state
        // with the total set but this test not yet counted, and run_finished gets the updated one.
        ASSERT_TRUE(writer->test_finished(done, state));
        state.update(std::move(done));
        ASSERT_TRUE(writer->run_finished(state));
    }
};

runner::TestDescriptor named(std::string_view name) {
    runner::TestDescriptor test;
    test.name = name;
    test.kind = runner::TestKind::Integration;
    return test;
}

TEST(JunitDocument, TheSuiteIsNamedAfterTheProgramFile) {
    // The name is what follows the last slash or backslash, less a trailing .exe: my.tests.exe
    // keeps its inner dot, and .hidden stays whole. Characters special to XML are escaped, and an
    // empty path falls back to "tests".
    const std::pair<std::string, std::string> cases[] = {
        {"/work/build/golden_vell", "golden_vell"},
        {"./golden_vell", "golden_vell"},
        {"golden_vell", "golden_vell"},
        {"C:\\ci\\build\\golden_vell.exe", "golden_vell"},
        {"bin/my.tests.exe", "my.tests"},
        {"/opt/.hidden", ".hidden"},
        {"odd \"<name>\"", "odd &quot;&lt;name&gt;&quot;"},
        {"", "tests"},
    };
    const runner::TestDescriptor tests[] = {named("golden_setup")};
    for (const auto& [program, suite] : cases) {
        Document doc(program);
        doc.run(tests, runner::FinishedTest{0, tests[0], {TestOutcome::Kind::Passed, ""}, {}, {}});
        EXPECT_NE(doc.text.find("<testsuite name=\"" + suite + "\" tests=\"1\""), std::string::npos)
            << program << "\n"
            << doc.text;
    }
}

TEST(JunitDocument, AFailureTextIsCutWhereACharacterStarts) {
    // "é" is two bytes: with the head line and its line feed odd in length
    // ahead of it, the 256 KiB mark falls inside one.
    const std::string head = "thread 'tt' panicked at f.cpp:1:1:";
    ASSERT_EQ((head.size() + 1) % 2, 1u);
    std::string message;
    for (int i = 0; i < 200000; ++i) message += "\xC3\xA9";
    // The failure states a message 1000 bytes longer than the text it carries, so the count left
    // out has to come from that stated size.
    const size_t whole = head.size() + 1 + message.size() + 1000;
    const runner::TestDescriptor tests[] = {named("t")};
    runner::FinishedTest done{0, tests[0], {TestOutcome::Kind::Failed, ""}, {}, {}};
    done.failure = runner::FailureText{head, message, message.size() + 1000};
    Document doc("golden_vell");
    doc.run(tests, std::move(done));
    const size_t start = doc.text.find("\">", doc.text.find("<failure")) + 2;
    const std::string text = doc.text.substr(start, doc.text.find("</failure>") - start);
    // The head and its line feed take 35 bytes, leaving 262109 before the mark. Rounded down to
    // whole pairs that is 262108, so 262143 bytes are kept.
    const size_t kept = (256 * 1024 - head.size() - 1) / 2 * 2 + head.size() + 1;
    EXPECT_EQ(text.substr(0, kept), head + "\n" + message.substr(0, kept - head.size() - 1));
    EXPECT_EQ(text.substr(kept), "\n... (" + std::to_string(whole - kept) +
                                     " more bytes of this failure left out here; the console "
                                     "report shows all of it)");
    // The attribute has a shorter bound of its own: 4096 bytes, here 2048 whole letters, then "
    // ...".
    EXPECT_NE(doc.text.find("message=\"" + message.substr(0, 4096) + " ...\""), std::string::npos);
    GV_EXTERNAL_CHECK(EXPECT_EQ(external_checks::junit_document_problems(doc.text), ""));
}

}  // namespace
