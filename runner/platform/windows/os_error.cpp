/*
 * Turns a Windows error code into the runner's portable Error. One switch picks the kind,
 * FormatMessageW supplies the text, and the number itself is kept, so a code that falls to Other
 * can still be told apart. For example, ERROR_SHARING_VIOLATION becomes PermissionDenied with the
 * system's own wording.
 */
#include "runner/platform/windows/win.h"

#include "runner/platform/os_error.h"
#include "runner/platform/windows/wide.h"

namespace runner::platform {

namespace {
ErrorKind kind_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ErrorKind::NotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_PRIVILEGE_NOT_HELD: return ErrorKind::PermissionDenied;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return ErrorKind::AlreadyExists;
        // Winsock codes don't overlap the Win32 ones, so one switch serves both.
        case WSAEWOULDBLOCK: return ErrorKind::WouldBlock;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE: return ErrorKind::InvalidInput;
        case ERROR_INVALID_DATA: return ErrorKind::InvalidData;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED: return ErrorKind::BrokenPipe;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ErrorKind::StorageFull;
        case WSAEINTR:
        case ERROR_OPERATION_ABORTED: return ErrorKind::Interrupted;
        case ERROR_HANDLE_EOF: return ErrorKind::UnexpectedEof;
        default: return ErrorKind::Other;
    }
}

std::string system_message(DWORD code) {
    wchar_t buf[2048];
    // No arguments are passed, so inserts such as %1 must stay as literal text. The size counts
    // wide characters, not bytes; a message too long for the buffer fails the call and takes the
    // fallback below.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buf, static_cast<DWORD>(std::size(buf)), nullptr);
    if (n == 0) {
        return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
               std::to_string(GetLastError()) + ")";
    }
    // The system text ends with a line break; the display form adds its own suffix.
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
    // The length is passed because trimming moves n without writing a new terminator.
    return win::to_utf8_lossy(std::wstring_view(buf, n));
}
}  // namespace

Error os_error(int code) {
    DWORD c = static_cast<DWORD>(code);
    return Error{kind_of(c), code, system_message(c)};
}

}  // namespace runner::platform
