#include "runner/platform/windows/win.h"

#include "runner/platform/console.h"
#include "runner/platform/console_colors.h"
#include "runner/platform/lifetime.h"
#include "runner/platform/os_error.h"
#include "runner/platform/windows/console_colors.h"
#include "runner/platform/windows/wide.h"

namespace runner::platform {
namespace {

Result<void> write_all(DWORD which, std::string_view bytes) {
    HANDLE h = GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE) return os_error(static_cast<int>(GetLastError()));
    // A process started without this stream: the text goes nowhere.
    if (h == nullptr) return {};
    DWORD mode;
    if (GetConsoleMode(h, &mode)) {
        // A console shows UTF-16; bytes through WriteFile would be read in
        // the console's code page.
        std::wstring wide = win::to_wide(bytes);
        std::wstring_view rest = wide;
        while (!rest.empty()) {
            DWORD chunk = rest.size() > 8192 ? 8192 : static_cast<DWORD>(rest.size());
            // Never split a surrogate pair between two calls.
            if (chunk < rest.size() && rest[chunk - 1] >= 0xD800 && rest[chunk - 1] <= 0xDBFF)
                --chunk;
            DWORD written = 0;
            if (!WriteConsoleW(h, rest.data(), chunk, &written, nullptr)) {
                return os_error(static_cast<int>(GetLastError()));
            }
            if (written == 0) break;
            rest.remove_prefix(written);
        }
        return {};
    }
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) {
            return os_error(static_cast<int>(GetLastError()));
        }
        bytes.remove_prefix(written);
    }
    return {};
}

// The pipe names of the MSYS and Cygwin pseudo-terminals end in a component
// like "msys-1888ae32e00d56aa-pty0-to-master".
bool is_msys_pty(HANDLE h) {
    if (GetFileType(h) != FILE_TYPE_PIPE) return false;
    alignas(FILE_NAME_INFO) char buf[sizeof(FILE_NAME_INFO) + MAX_PATH * 2 * sizeof(wchar_t)];
    if (!GetFileInformationByHandleEx(h, FileNameInfo, buf, sizeof buf)) return false;
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buf);
    std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
    size_t slash = name.find_last_of(L'\\');
    if (slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
    bool prefix = name.starts_with(L"msys-") || name.starts_with(L"cygwin-");
    return prefix && name.find(L"-pty") != std::wstring_view::npos;
}

// A console, or the pipe of an MSYS or Cygwin pseudo-terminal.
bool is_terminal(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    DWORD mode;
    if (GetConsoleMode(h, &mode)) return true;
    return is_msys_pty(h);
}

}  // namespace

// While the process is ending, only the thread that ends it still writes.
Result<void> write_stdout(std::string_view bytes) {
    if (lifetime::writes_muted()) return {};
    return write_all(STD_OUTPUT_HANDLE, bytes);
}
Result<void> write_stderr(std::string_view bytes) {
    if (lifetime::writes_muted()) return {};
    return write_all(STD_ERROR_HANDLE, bytes);
}

bool stdout_is_terminal() { return is_terminal(STD_OUTPUT_HANDLE); }
bool stderr_is_terminal() { return is_terminal(STD_ERROR_HANDLE); }

bool has_console_colors() { return true; }

std::optional<ConsoleColors> console_colors() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
    return win::colors_of(info.wAttributes);
}

// Result ignored: without a console there is nothing to colour.
void set_console_colors(ConsoleColors colors) {
    SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), win::attribute_of(colors));
}

}  // namespace runner::platform
