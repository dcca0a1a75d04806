#include "runner/platform/windows/win.h"

#include <cstdio>

#include "runner/platform/backtrace.h"
#include "runner/platform/windows/wide.h"

namespace runner::platform {
namespace {

// "module+0xoffset" for a code address: enough to find the line with
// addr2line or a debugger against the same build.
std::string frame_text(void* address) {
    char text[64];
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module)) {
        snprintf(text, sizeof text, "%p", address);
        return text;
    }
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring_view name(path, n);
    size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
    auto offset = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address) -
                                                  reinterpret_cast<uintptr_t>(module));
    snprintf(text, sizeof text, "%p - ", address);
    std::string out = text;
    out += n ? win::to_utf8_lossy(name) : std::string("?");
    snprintf(text, sizeof text, "+0x%llx", offset);
    return out + text;
}

}  // namespace

std::string stack_backtrace(bool full) {
    void* frames[62];
    // The short form leaves out the reporter's own frames and stops early.
    DWORD skip = full ? 0 : 3;
    USHORT n = CaptureStackBackTrace(skip, full ? 62 : 16, frames, nullptr);
    std::string text = "stack backtrace:\n";
    // A null return address marks the outermost frame.
    for (USHORT i = 0; i < n && frames[i]; ++i) {
        text += "  " + std::to_string(i) + ": " + frame_text(frames[i]) + "\n";
    }
    return text;
}

}  // namespace runner::platform
