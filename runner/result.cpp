// The names and texts of error values.
#include "runner/result.h"

namespace runner {

// Returns string literals, so the pointer stays valid for the whole program and is not the
// caller's to free.
const char* kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::NotFound: return "not found";
        case ErrorKind::PermissionDenied: return "permission denied";
        case ErrorKind::AlreadyExists: return "already exists";
        case ErrorKind::WouldBlock: return "would block";
        case ErrorKind::InvalidInput: return "invalid input";
        case ErrorKind::InvalidData: return "invalid data";
        case ErrorKind::BrokenPipe: return "broken pipe";
        case ErrorKind::StorageFull: return "storage full";
        case ErrorKind::Interrupted: return "interrupted";
        case ErrorKind::UnexpectedEof: return "unexpected end of file";
        case ErrorKind::Other: return "other error";
    }
    return "other error";
}

// Leaving os_code empty is what makes display and describe omit the number.
Error custom_error(ErrorKind kind, std::string message) {
    return Error{kind, std::nullopt, std::move(message)};
}

std::string display(const Error& error) {
    // Tests whether a code is present, not its value, so a code of 0 is still printed.
    if (error.os_code) return error.message + " (os error " + std::to_string(*error.os_code) + ")";
    return error.message;
}

// With code 2, kind NotFound and message "m" this gives "os error 2 [not found]: m"; without a
// code, "[not found]: m".
std::string describe(const Error& error) {
    if (error.os_code) {
        return std::string("os error ") + std::to_string(*error.os_code) + " [" +
               kind_name(error.kind) + "]: " + error.message;
    }
    return std::string("[") + kind_name(error.kind) + "]: " + error.message;
}

}  // namespace runner
