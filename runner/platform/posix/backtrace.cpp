#include <execinfo.h>

#include <algorithm>
#include <cstdlib>

#include "runner/platform/backtrace.h"

namespace runner::platform {

std::string stack_backtrace(bool full) {
    void* frames[128];
    int n = ::backtrace(frames, 128);
    char** names = ::backtrace_symbols(frames, n);
    std::string text = "stack backtrace:\n";
    // The short form leaves out the reporter's own frames and stops early.
    int first = full ? 0 : 3;
    int last = full ? n : std::min(n, first + 16);
    for (int i = first; i < last; ++i) {
        text += "  " + std::to_string(i - first) + ": ";
        text += names ? names[i] : "?";
        text += '\n';
    }
    std::free(names);
    return text;
}

}  // namespace runner::platform
