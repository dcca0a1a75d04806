// Error values of the runner's own operations, and a small Result type: plain
// values every part of the runner may use, with no dependency of their own.
// Inside tests failures are exceptions; everywhere else errors travel as values.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace runner {

enum class ErrorKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    WouldBlock,
    InvalidInput,
    InvalidData,
    BrokenPipe,
    StorageFull,
    Interrupted,
    UnexpectedEof,
    Other,
};

const char* kind_name(ErrorKind kind);

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::optional<int> os_code;  // set for operating-system errors
    std::string message;         // the system's message, or our own text
};

// An error of our own, without an operating-system code. (Errors from the
// system's codes come from platform::os_error.)
Error custom_error(ErrorKind kind, std::string message);

// The short form: the system message + " (os error N)", or our own text.
std::string display(const Error& error);
// The diagnostic form shown in failure messages: kind, code and message.
std::string describe(const Error& error);

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : e_(std::move(error)) {}
    bool ok() const { return !e_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *e_; }

private:
    std::optional<Error> e_;
};

}  // namespace runner
