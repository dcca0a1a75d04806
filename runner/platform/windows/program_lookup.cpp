/*
 * Finds the file that a program name stands for and explains a failed search. A name with a
 * separator is checked as a path, while a bare name is tried in each PATH directory in order and
 * the first match wins. look_up_program reuses executable_name and resolve_program, so its
 * explanation follows the same rules as the search itself. Strings are UTF-16 inside and become
 * UTF-8 only in the results.
 */
#include "runner/platform/windows/win.h"

#include <vector>

#include "runner/platform/env.h"
#include "runner/platform/process.h"
#include "runner/platform/program_lookup.h"
#include "runner/platform/windows/command_line.h"
#include "runner/platform/windows/program_path.h"
#include "runner/platform/windows/wide.h"

namespace runner::platform {
namespace {

using win::to_wide;

bool file_exists(const std::wstring& path) {
    DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// A dot counts only after the last separator: in dir.d\tool the dot is at 3 and the separator at
// 5, so the name has no extension and gets ".exe".
bool has_extension(const std::wstring& name) {
    size_t dot = name.find_last_of(L'.');
    size_t sep = name.find_last_of(L"\\/");
    return dot != std::wstring::npos && (sep == std::wstring::npos || dot > sep);
}

// The directories of a search path; an entry may be quoted to hold a ';'.
std::vector<std::wstring> search_dirs(const std::wstring& path) {
    // Starting with one empty entry keeps back() valid from the first character on; an empty path
    // therefore gives one empty directory, which resolve_program skips.
    std::vector<std::wstring> dirs(1);
    bool quoted = false;
    for (wchar_t c : path) {
        if (c == L'"') {
            // Quotes are dropped and only switch the meaning of ';': C:\a;"C:\b;c" gives C:\a and
            // C:\b;c.
            quoted = !quoted;
        } else if (c == L';' && !quoted) {
            dirs.emplace_back();
        } else {
            dirs.back() += c;
        }
    }
    return dirs;
}

std::wstring full_path(const std::wstring& path) {
    // With no buffer the call returns the size needed including the terminating null; the second
    // call returns the length without it.
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    // A length not below size means the buffer no longer sufficed; as on any failure, the path
    // comes back unchanged.
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return full;
}

}  // namespace

namespace win {

std::wstring executable_name(const std::wstring& program) {
    return has_extension(program) ? program : program + L".exe";
}

std::optional<std::wstring> resolve_program(const std::wstring& program) {
    if (program.empty()) return std::nullopt;
    std::wstring name = executable_name(program);
    if (program.find_first_of(L"\\/") != std::wstring::npos) {
        if (file_exists(name)) return name;
        return std::nullopt;
    }
    std::optional<std::string> path = env_var("PATH");
    if (!path) return std::nullopt;
    for (std::wstring dir : search_dirs(to_wide(*path))) {
        if (dir.empty()) continue;
        if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
        if (file_exists(dir + name)) return dir + name;
    }
    return std::nullopt;
}

}  // namespace win

std::optional<std::string> native_command_line(const Command& command) {
    std::vector<std::wstring> args;
    for (const std::string& arg : command.args) args.push_back(to_wide(arg));
    std::optional<std::wstring> line = win::build_command_line(to_wide(command.program), args);
    if (!line) return std::nullopt;
    return win::to_utf8_lossy(*line);
}

ProgramLookup look_up_program(const std::string& program) {
    ProgramLookup lookup;
    std::wstring wide = to_wide(program);
    if (wide.empty()) {
        lookup.problem = "the program name is empty";
        return lookup;
    }
    if (wide.find_first_of(L"\\/") != std::wstring::npos) {
        std::wstring path = full_path(win::executable_name(wide));
        // The path is filled in before the check, so a failed lookup still tells which full path
        // was tried.
        lookup.path = win::to_utf8_lossy(path);
        DWORD attrs = GetFileAttributesW(path.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) lookup.problem = "no file at that path";
        else if (attrs & FILE_ATTRIBUTE_DIRECTORY) lookup.problem = "it is a directory";
        return lookup;
    }
    lookup.searched = true;
    lookup.search_path = env_var("PATH").value_or("");
    if (std::optional<std::wstring> found = win::resolve_program(wide)) {
        lookup.path = win::to_utf8_lossy(full_path(*found));
    } else {
        lookup.problem =
            "no directory of PATH holds " + win::to_utf8_lossy(win::executable_name(wide));
    }
    return lookup;
}

}  // namespace runner::platform
