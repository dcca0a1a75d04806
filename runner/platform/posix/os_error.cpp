/*
 * Turns an errno value into an Error holding a kind chosen by switch, the number itself and the
 * system's text.
 */
#include <cerrno>
#include <cstring>

#include "runner/platform/os_error.h"

namespace runner::platform {

namespace {
ErrorKind kind_of(int code) {
    switch (code) {
        case ENOENT: return ErrorKind::NotFound;
        case EACCES:
        case EPERM: return ErrorKind::PermissionDenied;
        case EEXIST: return ErrorKind::AlreadyExists;
        case EAGAIN: return ErrorKind::WouldBlock;
        case EINVAL: return ErrorKind::InvalidInput;
        case EPIPE: return ErrorKind::BrokenPipe;
        case ENOSPC: return ErrorKind::StorageFull;
        case EINTR: return ErrorKind::Interrupted;
        // ENOTDIR, for one, lands here; the number kept in the Error still tells such codes apart.
        default: return ErrorKind::Other;
    }
}
}  // namespace

// The code is an argument because posix_spawnp returns its error instead of setting errno.
Error os_error(int code) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return Error{kind_of(code), code, text ? text : "unknown error"};
}

}  // namespace runner::platform
