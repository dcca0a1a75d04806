// The report of a listing or a run, as the options ask for it.
#pragma once

#include <cstdint>
#include <memory>

#include "runner/options/options.h"
#include "runner/report/report_writer.h"
#include "runner/result.h"
#include "runner/terminal/terminal.h"

namespace runner {

// The report style's writer on out, with the log file and, for a run, the
// JUnit file beside it (a listing has no JUnit form: the pretty one stands
// in). thread_count is the run's (1 for a listing). An error when the log
// file cannot be created.
Result<std::unique_ptr<ReportWriter>> make_report(const RunOptions& options, ColorTerminal& out,
                                                  uint64_t thread_count = 1);

}  // namespace runner
