// Listing mode, and the ending of a listing or a run on a write error.
#pragma once

#include <span>

#include "runner/options/options.h"
#include "runner/result.h"
#include "runner/test_descriptor.h"

namespace runner {

inline constexpr int kFailureStatus = 101;

// Writes "error: io error when listing tests: <error>" and gives the status.
int io_error(const Error& error);

// Lists the selected tests in table order without running them; the status.
int run_listing(std::span<const TestDescriptor> table, const RunOptions& options);

}  // namespace runner
