#include <cstdio>

#include "runner/platform/exit_values.h"

namespace runner::platform {
namespace {

// The names of the statuses a crash ends a program with most often.
const char* status_name(uint32_t status) {
    switch (status) {
        case 0xC0000005: return "STATUS_ACCESS_VIOLATION";
        case 0xC0000006: return "STATUS_IN_PAGE_ERROR";
        case 0xC0000008: return "STATUS_INVALID_HANDLE";
        case 0xC000001D: return "STATUS_ILLEGAL_INSTRUCTION";
        case 0xC0000025: return "STATUS_NONCONTINUABLE_EXCEPTION";
        case 0xC0000026: return "STATUS_INVALID_DISPOSITION";
        case 0xC000008C: return "STATUS_ARRAY_BOUNDS_EXCEEDED";
        case 0xC000008D: return "STATUS_FLOAT_DENORMAL_OPERAND";
        case 0xC000008E: return "STATUS_FLOAT_DIVIDE_BY_ZERO";
        case 0xC000008F: return "STATUS_FLOAT_INEXACT_RESULT";
        case 0xC0000090: return "STATUS_FLOAT_INVALID_OPERATION";
        case 0xC0000091: return "STATUS_FLOAT_OVERFLOW";
        case 0xC0000092: return "STATUS_FLOAT_STACK_CHECK";
        case 0xC0000093: return "STATUS_FLOAT_UNDERFLOW";
        case 0xC0000094: return "STATUS_INTEGER_DIVIDE_BY_ZERO";
        case 0xC0000095: return "STATUS_INTEGER_OVERFLOW";
        case 0xC0000096: return "STATUS_PRIVILEGED_INSTRUCTION";
        case 0xC00000FD: return "STATUS_STACK_OVERFLOW";
        case 0xC0000135: return "STATUS_DLL_NOT_FOUND";
        case 0xC0000139: return "STATUS_ENTRYPOINT_NOT_FOUND";
        case 0xC000013A: return "STATUS_CONTROL_C_EXIT";
        case 0xC0000142: return "STATUS_DLL_INIT_FAILED";
        case 0xC0000374: return "STATUS_HEAP_CORRUPTION";
        case 0xC0000409: return "STATUS_STACK_BUFFER_OVERRUN";
        case 0xC0000417: return "STATUS_INVALID_CRUNTIME_PARAMETER";
        default: return "";
    }
}

}  // namespace

// The error statuses of the system (severity "error", not a customer code)
// are what an unhandled exception leaves; a program choosing its exit code
// does not use them (exit(-1) gives 0xFFFFFFFF, a customer code).
std::optional<std::string> exception_exit(uint32_t exit_value) {
    if ((exit_value & 0xE0000000u) != 0xC0000000u) return std::nullopt;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(exit_value));
    std::string description = text;
    if (*status_name(exit_value)) description += std::string(" (") + status_name(exit_value) + ")";
    return description;
}

}  // namespace runner::platform
