// "Standard output is a terminal" for redirected output: only the named
// pipes of the MSYS and Cygwin pseudo-terminals count.
#include "runner/platform/windows/win.h"

#include <gtest/gtest.h>

#include "runner/platform/console.h"
#include "runner/platform/console_colors.h"
#include "runner/platform/files.h"
#include "runner/platform/temp_dir.h"

namespace platform = runner::platform;

namespace {

// Makes standard output (or standard error) the client end of a named pipe
// with this name and asks whether it is a terminal.
bool terminal_with_pipe_name(const std::wstring& name, DWORD which = STD_OUTPUT_HANDLE) {
    std::wstring full = L"\\\\.\\pipe\\" + name;
    HANDLE server = CreateNamedPipeW(full.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 4096,
                                     4096, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create pipe, error " << GetLastError();
        return false;
    }
    HANDLE client = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE);
    HANDLE saved = GetStdHandle(which);
    SetStdHandle(which, client);
    bool terminal = which == STD_OUTPUT_HANDLE ? platform::stdout_is_terminal()
                                               : platform::stderr_is_terminal();
    bool attributes = which == STD_OUTPUT_HANDLE && platform::console_colors().has_value();
    SetStdHandle(which, saved);
    CloseHandle(client);
    CloseHandle(server);
    EXPECT_FALSE(attributes) << "a pipe has no console attributes";
    return terminal;
}

}  // namespace

TEST(StdoutIsTerminal, PseudoTerminalPipesByName) {
    struct Case {
        const wchar_t* name;
        bool terminal;
    };
    const Case cases[] = {
        {L"msys-1888ae32e00d56aa-pty0-to-master", true},
        {L"cygwin-e022582115c10879-pty4-from-master", true},
        {L"msys-1888ae32e00d56aa-pipe-0x1", false},
        {L"other-msys-1888ae32e00d56aa-pty0-to-master", false},
        {L"gv-plain-pipe", false},
    };
    for (const Case& c : cases) {
        // A process id in the name keeps parallel runs apart.
        std::wstring name = c.name;
        name += L"-" + std::to_wstring(GetCurrentProcessId());
        EXPECT_EQ(terminal_with_pipe_name(name), c.terminal)
            << std::string(name.begin(), name.end());
        // Standard error is judged the same way (it decides whether failure
        // messages written there show their control characters visibly).
        name += L"-err";
        EXPECT_EQ(terminal_with_pipe_name(name, STD_ERROR_HANDLE), c.terminal)
            << std::string(name.begin(), name.end());
    }
}

TEST(StdoutIsTerminal, FileIsNot) {
    auto dir = platform::TempDir::create();
    ASSERT_TRUE(dir);
    std::wstring path;
    for (char c : platform::join_path(dir->path(), "out.txt")) path += static_cast<wchar_t>(c);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    bool terminal = platform::stdout_is_terminal();
    ASSERT_TRUE(platform::write_stdout("through the handle\n"));
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(file);
    EXPECT_FALSE(terminal);
    EXPECT_EQ(platform::read_file(platform::join_path(dir->path(), "out.txt")).value(),
              "through the handle\n");
}
