// The JUnit document of the file beside the console report (XML_OUTPUT_FILE),
// made for the programs that read such files: every selected test has its
// element (an ignored one, or one a fail-fast stop never ran, with
// <skipped>), a failure carries its first line as message and its whole
// text as the element's text, every test and the suite carry measured
// times, and the suite is named after the program. Text is written as
// escaped element text, never CDATA: a carriage return survives a
// conforming parser and a pretty-printing merger leaves it alone. What one
// test can put in is bounded (kFailureTextKept of its failure text and of
// its output, saying how much was left out), so every document stays within
// what parsers accept; the console report keeps every byte.
//
// The declaration is written when the run starts; each element is made when
// its test finishes (bounded as it is), and the rest is written when the
// run ends, the counts being in its head.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "runner/report/junit_names.h"
#include "runner/report/report_writer.h"
#include "runner/text/text.h"

namespace runner {
namespace {

// The first line of a failure's message goes into an attribute: a line
// past this is cut too.
constexpr size_t kMessageKept = 4096;

constexpr std::string_view kIgnored = "ignored";
constexpr std::string_view kBenchOnly = "not run: only benchmarks run (--bench)";
constexpr std::string_view kNeverStarted =
    "not run: the run stopped at the first failure (--fail-fast)";
constexpr std::string_view kUnfinished =
    "not finished: the run stopped at the first failure (--fail-fast) while it ran";

std::string ignored_why(const TestDescriptor& test) {
    std::string why(kIgnored);
    if (test.has_ignore_message) why += ": " + std::string(test.ignore_message);
    return why;
}

// The suite's name: the program's file name without folder and suffix.
std::string suite_name(std::string_view program) {
    size_t slash = program.find_last_of("/\\");
    if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
    size_t dot = program.rfind('.');
    if (dot != std::string_view::npos && dot > 0) program = program.substr(0, dot);
    return program.empty() ? std::string("tests") : std::string(program);
}

// Seconds with three decimals, the form the schema allows on a suite.
std::string millis_text(Duration d) {
    uint64_t ms = d.secs * 1000 + (d.nanos + 500'000) / 1'000'000;
    std::string frac = std::to_string(ms % 1000);
    return std::to_string(ms / 1000) + "." + std::string(3 - frac.size(), '0') + frac;
}

// The length of text's first n bytes, moved back to where a UTF-8 sequence starts.
size_t cut_at(std::string_view text, size_t n) {
    if (n >= text.size()) return text.size();
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::string left_out_note(size_t left_out, std::string_view what) {
    return "\n... (" + std::to_string(left_out) + " more bytes of this " + std::string(what) +
           " left out here; the console report shows all of it)";
}

// Element text of bytes whose whole size was `size`, cut to kFailureTextKept.
std::string bounded_text(std::string_view bytes, size_t size, std::string_view what) {
    size_t kept = cut_at(bytes, kFailureTextKept);
    std::string text = xml_text_escape(bytes.substr(0, kept));
    if (size > kept) text += xml_text_escape(left_out_note(size - kept, what));
    return text;
}

std::string first_line(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) text.remove_suffix(1);
    size_t kept = cut_at(text, kMessageKept);
    std::string line(text.substr(0, kept));
    if (kept < text.size()) line += " ...";
    return line;
}

// A test's element, on a line of its own.
std::string test_case(const TestDescriptor& test, Duration time, std::string_view body) {
    CaseNames names = case_names(test.name, test.kind);
    std::string text = "<testcase classname=\"" + xml_attr_escape(names.class_name) + "\" name=\"" +
                       xml_attr_escape(names.test_name) + "\" time=\"" +
                       shortest_decimal(time.as_secs_f64()) + "\"";
    if (body.empty()) return text + "/>\n";
    text += '>';
    text += body;
    return text + "</testcase>\n";
}

std::string skipped_element(const TestDescriptor& test, std::string_view why) {
    return test_case(test, Duration{}, "<skipped message=\"" + xml_attr_escape(why) + "\"/>");
}

// The failure's message and text.
struct FailureParts {
    std::string type = "assert";
    std::string message;
    std::string text;  // element text, escaped
};

FailureParts failure_parts(const FinishedTest& done) {
    using K = TestOutcome::Kind;
    FailureParts parts;
    std::string report_text;
    size_t report_size = 0;
    if (done.failure) {
        report_text = done.failure->head + "\n" + done.failure->message;
        report_size = done.failure->head.size() + 1 + done.failure->message_size;
    }
    switch (done.outcome.kind) {
        case K::FailedWithMessage:
            parts.message = first_line(done.outcome.message);
            parts.text = xml_text_escape(done.outcome.message);
            if (done.failure)
                parts.text += "\n\n" + bounded_text(report_text, report_size, "failure");
            break;
        case K::TimeLimitExceeded:
            parts.type = "timeout";
            parts.message = "the test ran past its critical time limit (" +
                            shortest_decimal(done.elapsed.as_secs_f64()) + " s)";
            parts.text = xml_text_escape(parts.message);
            break;
        default:
            if (done.failure) {
                parts.message = first_line(done.failure->message);
                parts.text = bounded_text(report_text, report_size, "failure");
            }
            if (parts.message.empty()) parts.message = "the test failed";
            break;
    }
    return parts;
}

class JunitDocumentWriter final : public ReportWriter {
public:
    JunitDocumentWriter(JunitPieceWriter write, const WriterSettings& settings)
        : write_(std::move(write)),
          show_output_(settings.show_output),
          name_(xml_attr_escape(suite_name(settings.program))) {}

    // The declaration at once: a target that cannot take the document
    // stops the run before any test.
    Result<void> run_started(uint64_t, std::optional<uint64_t>) override {
        return write_("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    }
    Result<void> tests_selected(std::span<const TestDescriptor> tests) override {
        selected_.assign(tests.begin(), tests.end());
        reported_.assign(tests.size(), false);
        return {};
    }
    Result<void> test_started(const TestDescriptor&) override {
        ++started_;
        return {};
    }

    Result<void> test_finished(const FinishedTest& done, const RunState&) override {
        if (done.id < reported_.size()) reported_[done.id] = true;
        elements_.push_back(element(done));
        return {};
    }

    Result<bool> run_finished(const RunState& state) override {
        // Tests a fail-fast stop left unreported: started ones were still running.
        std::vector<std::string> unreported;
        for (size_t id = 0; id < selected_.size(); ++id) {
            if (reported_[id]) continue;
            const TestDescriptor& test = selected_[id];
            if (test.ignore) unreported.push_back(skipped_element(test, ignored_why(test)));
            else
                unreported.push_back(
                    skipped_element(test, id < started_ ? kUnfinished : kNeverStarted));
        }
        const std::string skipped = std::to_string(skipped_ + unreported.size());
        const std::string time = millis_text(state.run_time.value_or(Duration{}));
        const std::string counts = " tests=\"" + std::to_string(state.total) + "\" failures=\"" +
                                   std::to_string(state.failed) + "\" errors=\"0\"";
        std::string head = "<testsuites name=\"" + name_ + "\"" + counts + " time=\"" + time +
                           "\">\n<testsuite name=\"" + name_ + "\"" + counts + " skipped=\"" +
                           skipped + "\" time=\"" + time + "\">\n";
        if (Result<void> r = write_(head); !r) return r.error();
        for (const auto* list : {&elements_, &unreported}) {
            for (const std::string& element : *list) {
                if (Result<void> r = write_(element); !r) return r.error();
            }
        }
        elements_.clear();
        if (Result<void> r = write_("</testsuite>\n</testsuites>\n"); !r) return r.error();
        return state.failed == 0;
    }

private:
    std::string element(const FinishedTest& done) {
        using K = TestOutcome::Kind;
        if (done.outcome.kind == K::Ignored) {
            ++skipped_;
            return skipped_element(
                done.test, done.test.ignore ? ignored_why(done.test) : std::string(kBenchOnly));
        }
        std::string body;
        const bool failed = done.outcome.is_failure();
        if (failed) {
            FailureParts parts = failure_parts(done);
            body += "<failure type=\"" + parts.type + "\" message=\"" +
                    xml_attr_escape(parts.message) + "\">" + parts.text + "</failure>";
        }
        const std::string& output = done.captured_output;
        if (!output.empty() && (failed || show_output_)) {
            body +=
                "<system-out>" + bounded_text(output, output.size(), "output") + "</system-out>";
        }
        return test_case(done.test, done.elapsed, body);
    }

    JunitPieceWriter write_;
    bool show_output_ = false;
    std::string name_;  // escaped
    std::vector<TestDescriptor> selected_;
    std::vector<bool> reported_;
    size_t started_ = 0;
    size_t skipped_ = 0;
    std::vector<std::string> elements_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_junit_document_writer(JunitPieceWriter write,
                                                         const WriterSettings& settings) {
    return std::make_unique<JunitDocumentWriter>(std::move(write), settings);
}

}  // namespace runner
