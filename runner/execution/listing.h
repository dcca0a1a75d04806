// Listing mode, and the pieces a listing and a run share: the writer for a
// style and the ending of either on a write error.
#pragma once

#include <memory>
#include <span>

#include "runner/options/options.h"
#include "runner/result.h"
#include "runner/report/report_writer.h"
#include "runner/test_descriptor.h"

namespace runner {

inline constexpr int kFailureStatus = 101;

// Writes "error: io error when listing tests: <error>" and gives the status.
int io_error(const Error& error);

std::unique_ptr<ReportWriter> make_writer(ReportStyle style, ColorTerminal& out,
                                          const WriterSettings& settings);

// Lists the selected tests in table order without running them; the status.
int run_listing(std::span<const TestDescriptor> table, const RunOptions& options);

}  // namespace runner
