// What happens on a test's own thread: capture, the call, the outcome.
#pragma once

#include <optional>
#include <string>

#include "runner/options/options.h"
#include "runner/report/report_writer.h"
#include "runner/test_descriptor.h"

namespace runner {

// What the test function left behind: nothing (it returned normally), or a
// failure with or without a text message.
struct Caught {
    bool has_text = true;
    std::string message;
    // What the failure reporter said, as the reports beside the console keep it.
    FailureText report = {};
};

// The outcome from the expected-failure setting and what was caught.
TestOutcome outcome_for(const TestDescriptor& test, const std::optional<Caught>& caught);

// Runs the test on the calling thread and returns its finished record
// (without id). On its own thread the thread takes the test's name; either
// way the thread's name and capture target are restored afterwards.
FinishedTest run_test_body(const TestDescriptor& test, const RunOptions& options,
                           bool own_thread = true);

}  // namespace runner
