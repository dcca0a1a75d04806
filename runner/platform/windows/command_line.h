// How a child's command line and environment block are put together.
// Internal to the Windows side of the platform layer; pure functions, so the
// self-tests can check them without starting anything.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace runner::platform::win {

// One argument quoted so that the usual command-line parser of a child
// (CommandLineToArgvW, the C runtime) reads it back whole and unchanged.
std::wstring quote_argument(const std::wstring& arg);

// The program followed by the quoted arguments; nullopt when the program
// name holds a quote or any text holds a NUL, which no quoting can carry.
std::optional<std::wstring> build_command_line(const std::wstring& program,
                                               const std::vector<std::wstring>& args);

// A Unicode environment block: `current` ("NAME=value" entries) with the
// variables of `changes` added or replaced (names compared without regard
// to case), sorted by upper-cased name, each entry NUL-terminated, and a
// final NUL.
std::wstring build_environment_block(
    const std::vector<std::wstring>& current,
    const std::vector<std::pair<std::wstring, std::wstring>>& changes);

}  // namespace runner::platform::win
