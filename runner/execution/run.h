// The runner's entry: parses the command line, lists or runs the tests of a
// static table and returns the process exit status.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "runner/test_descriptor.h"

namespace runner {

// Returns the exit status (0 or 101); refusals, internal failures and I/O
// errors are reported on standard error before returning / exiting. Call it
// once per process, from main: at its end it claims the end of the process
// (a signal from then on changes nothing; a second call never returns).
//
// after_summary, when given, is asked once the report's summary is written
// (a run, not a listing) for what the program adds after it; that text goes
// to standard output after a console report, and to standard error after a
// machine-readable one, whose standard output must stay a document.
int run_main(std::span<const TestDescriptor> table, const std::vector<std::string>& args,
             const std::function<std::string()>& after_summary = {});

}  // namespace runner
