// One writer that hands every event to the report style's writer and to
// the writers beside it (the log file), so the runner sends each event once.
#pragma once

#include <memory>
#include <vector>

#include "runner/report/log_file.h"
#include "runner/report/report_writer.h"

namespace runner {

// `report` answers run_finished; `beside` (the log) see every event too.
// A result's log line goes before the report's; a listed test's after it.
std::unique_ptr<ReportWriter> fan_out(std::unique_ptr<ReportWriter> report,
                                      std::vector<std::unique_ptr<ReportWriter>> beside);

// The log file's writer: one line per listed or finished test.
std::unique_ptr<ReportWriter> make_log_writer(LogFile log);

// The JUnit document of the run, written to path when the run ends.
std::unique_ptr<ReportWriter> make_junit_file_writer(std::string path,
                                                     const WriterSettings& settings);

}  // namespace runner
