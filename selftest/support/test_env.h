// The process environment, read and changed the same way on every system.
// On Windows the system's own block is changed (the one child processes
// inherit and the runner reads), so an empty value stays set.
#pragma once

#include <optional>
#include <string>

#ifdef _WIN32
#include "runner/platform/windows/win.h"
#else
#include <cstdlib>
#endif

namespace test_env {

#ifdef _WIN32
inline std::wstring wide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

inline std::optional<std::string> get(const std::string& name) {
    std::wstring value(32768, L'\0');  // the largest value the system holds
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(wide(name).c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    value.resize(n);
    int len = WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(n), nullptr, 0,
                                  nullptr, nullptr);
    std::string utf8(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(n), utf8.data(), len, nullptr,
                        nullptr);
    return utf8;
}

inline void set(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

inline void unset(const std::string& name) { SetEnvironmentVariableW(wide(name).c_str(), nullptr); }
#else
inline std::optional<std::string> get(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
}

inline void set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

inline void unset(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

}  // namespace test_env
