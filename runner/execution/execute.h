// Runs the selected tests serially or on up to T threads and feeds every
// event to the writer; the main thread owns the writer and the run state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "runner/options/options.h"
#include "runner/report/report_writer.h"
#include "runner/result.h"

namespace runner {

struct ExecutionEnd {
    bool abandoned_threads = false;  // fail-fast (or a failure to start one) left tests running
    bool internal_failure = false;   // a test could not be started (already reported)
};

inline constexpr std::chrono::milliseconds kLongRunning{kLongRunningSeconds * 1000};

// after_send is what each test's thread does once its result is sent (the
// runner has nothing to do there); a failure raised in it fails a test that
// had passed, "panicked after reporting success".
Result<ExecutionEnd> execute_tests(std::vector<TestDescriptor> tests, const RunOptions& options,
                                   uint64_t thread_count, ReportWriter& writer, RunState& state,
                                   std::chrono::milliseconds long_running = kLongRunning,
                                   std::function<void()> after_send = {});

}  // namespace runner
