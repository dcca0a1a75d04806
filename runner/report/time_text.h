// How a test's time is written in reports and the log.
#pragma once

#include <string>

#include "runner/duration.h"

namespace runner {

// Seconds with exactly three decimals, nearest thousandth, then "s".
// Computed from the integer seconds and nanoseconds, so it is exact at any
// size; a time exactly halfway between two thousandths rounds up.
std::string render_exec_time(Duration d);

}  // namespace runner
