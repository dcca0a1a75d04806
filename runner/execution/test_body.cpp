/*
 * Runs one test function on the calling thread and turns the way it ended into a finished record.
 * run_test_body points the thread's capture at a fresh buffer, call_test folds a non-zero status
 * or an exception into a Caught, and outcome_for weighs that against the test's expected-failure
 * setting. The thread's former capture target and name are back in place before the outcome is
 * worked out.
 */
#include "runner/execution/test_body.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "runner/failure/capture.h"
#include "runner/failure/failure.h"
#include "runner/text/text.h"

namespace runner {
namespace {

constexpr std::string_view kNonTextType = "non-text failure value";

// The failure as reported on this thread, its message kept to its first
// kFailureTextKept bytes (cut where a UTF-8 sequence starts).
FailureText kept_report(std::string_view message, SourcePos where) {
    FailureText report;
    report.head = "thread '" + current_thread_name() + "' panicked at " + position_text(where) + ":";
    // The full size is stored before the cut, so a reader can tell whether the kept text is
    // complete.
    report.message_size = message.size();
    size_t keep = std::min(message.size(), kFailureTextKept);
    // message[keep] is the first byte dropped. While it is a continuation byte the cut moves back,
    // so a character is kept whole or not at all: a limit on the last byte of E2 82 AC steps back
    // two and drops all three. A message that fits has keep == size, and the first test then stops
    // the index running past the end.
    while (keep < message.size() && keep > 0 &&
           (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80)
        --keep;
    report.message.assign(message.substr(0, keep));
    return report;
}

// Empty only when the function returned 0. A TestFailure brings its own position; other exceptions
// carry none, so they are reported at the test's declaration.
std::optional<Caught> call_test(const TestDescriptor& test) {
    SourcePos at_test{test.source_path, static_cast<uint32_t>(test.start_line),
                      static_cast<uint32_t>(test.start_col)};
    try {
        int status = test.test_fn();
        if (status == 0) return std::nullopt;
        std::string message =
            "the test returned a termination value with a non-zero status code (" +
            std::to_string(status) + ") which indicates a failure";
        const SourcePos here = SourcePos::from(std::source_location::current());
        report_failure(message, here);
        return Caught{true, message, kept_report(message, here)};
    } catch (const TestFailure& failure) {
        // Already reported when raised; the text is copied only when it is looked in.
        bool looked_in = test.expected_failure.mode == ExpectedFailure::Mode::WithText;
        // outcome_for reads the message only in WithText mode, so the empty string is never
        // compared in the other modes. The report gets the text in every mode.
        return Caught{true, looked_in ? failure.message() : std::string(),
                      kept_report(failure.message(), failure.where)};
    } catch (const std::exception& e) {
        report_failure(e.what(), at_test);
        return Caught{true, e.what(), kept_report(e.what(), at_test)};
    } catch (...) {
        report_failure(kNoTextPlaceholder, at_test);
        // has_text has to be false here: an empty message alone would still match an empty
        // expected text.
        return Caught{false, "", kept_report(kNoTextPlaceholder, at_test)};
    }
}

}  // namespace

TestOutcome outcome_for(const TestDescriptor& test, const std::optional<Caught>& caught) {
    using Mode = ExpectedFailure::Mode;
    using Kind = TestOutcome::Kind;
    const ExpectedFailure& expected = test.expected_failure;
    if (expected.mode == Mode::None) return {caught ? Kind::Failed : Kind::Passed, ""};
    if (!caught) {
        std::string message = "test did not panic as expected";
        if (!test.source_path.empty()) {
            message += " at " + std::string(test.source_path) + ":" +
                       std::to_string(test.start_line) + ":" + std::to_string(test.start_col);
        }
        return {Kind::FailedWithMessage, message};
    }
    if (expected.mode == Mode::Any) return {Kind::Passed, ""};
    if (!caught->has_text) {
        return {Kind::FailedWithMessage,
                "expected panic with string value,\n found non-string value: `" +
                    std::string(kNonTextType) +
                    "`\n     expected substring: " + quoted(expected.text)};
    }
    // A case-sensitive substring match: "overflow" is found in "add with overflow", "Overflow" is
    // not.
    if (caught->message.find(expected.text) != std::string::npos) return {Kind::Passed, ""};
    return {Kind::FailedWithMessage,
            "panic did not contain expected string\n      panic message: " +
                quoted(caught->message) + "\n expected substring: " + quoted(expected.text)};
}

FinishedTest run_test_body(const TestDescriptor& test, const RunOptions& options, bool own_thread) {
    std::string previous_name = own_thread ? exchange_thread_name(std::string(test.name)) : "";
    CaptureSink previous_capture = current_capture();
    CaptureSink sink = options.no_capture ? nullptr : std::make_shared<CaptureBuffer>();
    // A null sink is set as well, so under no_capture the output reaches the console even if the
    // calling thread had a capture target.
    set_capture(sink);

    auto start = std::chrono::steady_clock::now();
    std::optional<Caught> caught = call_test(test);
    auto elapsed = std::chrono::steady_clock::now() - start;

    set_capture(previous_capture);
    if (own_thread) exchange_thread_name(std::move(previous_name));

    FinishedTest done;
    done.test = test;
    done.outcome = outcome_for(test, caught);
    done.elapsed = Duration::from_chrono(elapsed);
    // Moved only after outcome_for has read caught. A test that passes by failing as expected
    // keeps its report too.
    if (caught) done.failure = std::move(caught->report);
    if (options.time_limits) {
        done.exec_time = Duration::from_chrono(elapsed);
        // Only a pass can become a time-limit failure; a test that failed keeps its own outcome,
        // and exec_time is recorded either way.
        if (done.outcome.kind == TestOutcome::Kind::Passed && options.time_limits->enforce &&
            classify_time(*options.time_limits, test.kind, *done.exec_time) ==
                TimeClass::Critical) {
            done.outcome = {TestOutcome::Kind::TimeLimitExceeded, ""};
        }
    }
    if (sink) done.captured_output = sink->take();
    return done;
}

}  // namespace runner
