// What follows a failure message: a one-line note after the first failure,
// or a stack backtrace after each (short or full).
#pragma once

namespace runner {

enum class BacktraceStyle { Note, Short, Full };

}  // namespace runner
