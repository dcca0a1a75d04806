#include "runner/platform/windows/win.h"

#include "runner/platform/env.h"
#include "runner/platform/windows/wide.h"

namespace runner::platform {

namespace {

std::optional<std::wstring> wide_var(const char* name) {
    std::wstring wname = win::to_wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n =
            GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            // An empty value also returns 0; only a missing variable sets an error.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        if (n < value.size()) {
            value.resize(n);
            break;
        }
        value.resize(n);  // n is the size needed, terminator included
    }
    return value;
}

}  // namespace

std::optional<std::string> env_var(const char* name) {
    std::optional<std::wstring> value = wide_var(name);
    if (!value) return std::nullopt;
    // A value that is not valid UTF-16 counts as unset.
    return win::to_utf8_strict(*value);
}

std::optional<std::string> env_var_os(const char* name) {
    std::optional<std::wstring> value = wide_var(name);
    if (!value) return std::nullopt;
    return win::to_utf8_generalized(*value);
}

std::vector<std::string> env_names() {
    std::vector<std::string> names;
    LPWCH block = GetEnvironmentStringsW();
    if (!block) return names;
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
        // "=C:=C:\dir" and the like: the drives' folders, not variables.
        const wchar_t* eq = wcschr(e + 1, L'=');
        if (e[0] != L'=' && eq) names.push_back(win::to_utf8_generalized(std::wstring(e, eq)));
    }
    FreeEnvironmentStringsW(block);
    return names;
}

std::vector<std::string> process_args(int argc, char** argv) {
    // The wide command line holds the arguments as typed; argv is in the
    // ANSI code page and loses what that cannot show.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) args.push_back(win::to_utf8_lossy(wide[i]));
    LocalFree(wide);
    return args;
}

std::optional<std::string> home_dir() { return env_var("USERPROFILE"); }

}  // namespace runner::platform
