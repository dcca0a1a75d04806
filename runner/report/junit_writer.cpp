// The JUnit report: the XML declaration when the run starts, the element of
// every finished test made when it finishes and held in memory, and the rest
// of the one-line document at the end.
#include <string>
#include <vector>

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

// Class name of a unit test whose name has no "::" path: the whole package.
constexpr std::string_view kPackageClass = "package";

struct JunitRecord {
    std::string_view name;
    TestKind kind;
    const TestOutcome& outcome;
    Duration exec_time;  // zero when not measured
    std::string_view output;
};

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) + 1 - b);
}

struct CaseNames {
    std::string_view class_name;
    std::string_view test_name;
};

CaseNames case_names(std::string_view name, TestKind kind) {
    switch (kind) {
        case TestKind::Integration: return {"integration", name};
        case TestKind::Unit: {
            size_t last = name.rfind("::");
            if (last == std::string_view::npos) return {kPackageClass, name};
            return {name.substr(0, last), name.substr(last + 2)};
        }
        case TestKind::DocExample: {
            // "<path> - <item>"; with more separators the item keeps the rest,
            // and a name without one stands for the whole package.
            size_t sep = name.find(" - ");
            if (sep == std::string_view::npos) return {kPackageClass, trim(name)};
            return {trim(name.substr(0, sep)), trim(name.substr(sep + 3))};
        }
        case TestKind::Unspecified: break;
    }
    return {"unknown", name};
}

// Appends the record's element to the document; its output is copied once,
// straight into the document.
void append_testcase(std::string& doc, const JunitRecord& r, bool show_output) {
    using K = TestOutcome::Kind;
    CaseNames names = case_names(r.name, r.kind);
    std::string open = "<testcase classname=\"" + xml_attr_escape(names.class_name) + "\" name=\"" +
                       xml_attr_escape(names.test_name) + "\" time=\"" +
                       shortest_decimal(r.exec_time.as_secs_f64()) + "\"";
    auto system_out = [&] {
        // Room for the rest of the document too: later elements and the head
        // then fit in this storage, and a large output is never moved again.
        doc.reserve(doc.size() + r.output.size() + r.output.size() / 16 + 4096);
        doc += "<system-out>";
        append_cdata_block(doc, r.output);
        doc += "</system-out>";
    };
    switch (r.outcome.kind) {
        case K::Passed:
            if (show_output && !r.output.empty()) {
                doc += open + ">";
                system_out();
                doc += "</testcase>";
                return;
            }
            doc += open + "/>";
            return;
        case K::Failed:
        case K::FailedWithMessage:
            doc += open + ">";
            if (r.outcome.kind == K::FailedWithMessage)
                doc += "<failure message=\"" + xml_attr_escape(r.outcome.message) +
                       "\" type=\"assert\"/>";
            else doc += "<failure type=\"assert\"/>";
            if (!r.output.empty()) system_out();
            doc += "</testcase>";
            return;
        case K::TimeLimitExceeded: doc += open + "><failure type=\"timeout\"/></testcase>"; return;
        case K::Ignored: break;  // counted in "skipped", not listed
    }
}

class JunitReportWriter final : public ReportWriter {
public:
    explicit JunitReportWriter(ColorTerminal& out) : out_(out) {}

    Result<void> run_started(uint64_t, std::optional<uint64_t>) override {
        return write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    }

    // The test's element is made at once, its output copied straight into
    // it: the writer keeps no copy of the raw output.
    Result<void> test_finished(const FinishedTest& done, const RunState& state) override {
        append_testcase(cases_,
                        JunitRecord{done.test.name, done.test.kind, done.outcome,
                                    done.exec_time.value_or(Duration{}), done.captured_output},
                        state.show_output);
        return {};
    }

    // The rest of the document goes out in one write: nothing can fall
    // between its pieces. Its head goes in front of the elements in their
    // own storage (which keeps room for it) rather than into a copy.
    Result<bool> run_finished(const RunState& state) override {
        std::string doc = std::move(cases_);
        cases_.clear();
        const std::string head =
            "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" "
            "failures=\"" +
            std::to_string(state.failed) + "\" tests=\"" + std::to_string(state.total) +
            "\" skipped=\"" + std::to_string(skipped_count(state)) + "\" >";
        doc.insert(0, head);
        doc += "<system-out/><system-err/></testsuite></testsuites>\n";
        if (auto r = write(doc); !r) return r.error();
        return state.failed == 0;
    }

private:
    Result<void> write(std::string_view piece) { return out_.write(piece); }

    ColorTerminal& out_;
    std::string cases_;  // the testcase elements so far
};

}  // namespace

std::unique_ptr<ReportWriter> make_junit_writer(ColorTerminal& out, const WriterSettings&) {
    return std::make_unique<JunitReportWriter>(out);
}

}  // namespace runner
