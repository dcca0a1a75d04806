// The JUnit report: the XML declaration when the run starts, and the rest of
// the one-line document at the end. A finished test's element is made when it
// finishes, all but its output: that stays where the run state keeps it and is
// written from there at the end, a piece at a time, so that a large output is
// never copied whole. The element names its test by id, and the output is
// found by that id, wherever the state put it.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/report/junit_names.h"
#include "runner/report/report_writer.h"
#include "runner/text/text.h"

namespace runner {
namespace {

// Ignored tests, and after a fail-fast stop the selected tests that never
// ran: CI servers count tests - failures - skipped as passed.
uint64_t skipped_count(const RunState& state) {
    uint64_t reported = state.passed + state.failed + state.ignored + state.measured;
    return state.ignored + (state.total > reported ? state.total - reported : 0);
}

// A finished test's element: head, then the test's output in a
// <system-out> when it shows one, then tail.
struct JunitElement {
    std::string head;
    std::string tail;
    bool shows_output = false;
    // The test whose output it shows (the id the run state keeps with it),
    // and the output's size before the state added anything after it.
    uint64_t id = 0;
    size_t output_size = 0;
};

std::optional<JunitElement> testcase_element(const FinishedTest& done, bool show_output) {
    using K = TestOutcome::Kind;
    const TestOutcome& outcome = done.outcome;
    CaseNames names = case_names(done.test.name, done.test.kind);
    std::string open = "<testcase classname=\"" + xml_attr_escape(names.class_name) + "\" name=\"" +
                       xml_attr_escape(names.test_name) + "\" time=\"" +
                       shortest_decimal(done.exec_time.value_or(Duration{}).as_secs_f64()) + "\"";
    JunitElement element;
    element.id = done.id;
    element.output_size = done.captured_output.size();
    const bool has_output = !done.captured_output.empty();
    switch (outcome.kind) {
        case K::Passed:
            element.shows_output = show_output && has_output;
            element.head = open + (element.shows_output ? ">" : "/>");
            if (element.shows_output) element.tail = "</testcase>";
            return element;
        case K::Failed:
        case K::FailedWithMessage:
            element.head = open + ">";
            if (outcome.kind == K::FailedWithMessage)
                element.head += "<failure message=\"" + xml_attr_escape(outcome.message) +
                                "\" type=\"assert\"/>";
            else element.head += "<failure type=\"assert\"/>";
            element.shows_output = has_output;
            element.tail = "</testcase>";
            return element;
        case K::TimeLimitExceeded:
            element.head = open + "><failure type=\"timeout\"/></testcase>";
            return element;
        case K::Ignored: break;  // counted in "skipped", not listed
    }
    return std::nullopt;
}

class JunitReportWriter final : public ReportWriter {
public:
    JunitReportWriter(JunitPieceWriter write, bool show_output)
        : write_(std::move(write)), show_output_(show_output) {}

    Result<void> run_started(uint64_t, std::optional<uint64_t>) override {
        return write_("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    }

    Result<void> test_finished(const FinishedTest& done, const RunState&) override {
        if (auto element = testcase_element(done, show_output_)) {
            elements_.push_back(std::move(*element));
        }
        return {};
    }

    // The rest of the document: in one write when it is under a mebibyte,
    // else in pieces of about that size.
    Result<bool> run_finished(const RunState& state) override {
        std::string doc =
            "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" "
            "failures=\"" +
            std::to_string(state.failed) + "\" tests=\"" + std::to_string(state.total) +
            "\" skipped=\"" + std::to_string(skipped_count(state)) + "\" >";
        Result<void> written;
        const TextFlush flush = [&](std::string& text) {
            if (written) written = write_(text);
            text.clear();
        };
        const std::map<uint64_t, const std::string*> outputs = shown_outputs(state);
        for (const JunitElement& element : elements_) {
            doc += element.head;
            if (element.shows_output) {
                auto found = outputs.find(element.id);
                if (found == outputs.end()) {
                    return custom_error(ErrorKind::Other, "the run state lost a test's output");
                }
                const std::string& kept = *found->second;
                doc += "<system-out>";
                append_cdata_block(doc, std::string_view(kept).substr(0, element.output_size),
                                   flush);
                doc += "</system-out>";
            }
            doc += element.tail;
        }
        elements_.clear();
        doc += "<system-out/><system-err/></testsuite></testsuites>\n";
        flush(doc);
        if (!written) return written.error();
        return state.failed == 0;
    }

private:
    // Where the state keeps the output of each test whose element shows one.
    std::map<uint64_t, const std::string*> shown_outputs(const RunState& state) const {
        std::map<uint64_t, const std::string*> outputs;
        for (const JunitElement& element : elements_) {
            if (element.shows_output) outputs.emplace(element.id, nullptr);
        }
        for (const auto* list : {&state.non_failures, &state.failures}) {
            for (const ReportedTest& entry : *list) {
                auto it = outputs.find(entry.id);
                if (it != outputs.end()) it->second = &entry.output;
            }
        }
        std::erase_if(outputs, [](const auto& kept) { return kept.second == nullptr; });
        return outputs;
    }

    JunitPieceWriter write_;
    bool show_output_ = false;
    std::vector<JunitElement> elements_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_junit_writer(ColorTerminal& out,
                                                const WriterSettings& settings) {
    return std::make_unique<JunitReportWriter>(
        [&out](std::string_view piece) { return out.write(piece); }, settings.show_output);
}

std::unique_ptr<ReportWriter> make_junit_writer(JunitPieceWriter write,
                                                const WriterSettings& settings) {
    return std::make_unique<JunitReportWriter>(std::move(write), settings.show_output);
}

}  // namespace runner
