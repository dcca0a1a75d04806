// Child processes started through the platform layer, observed through a
// real child (platform_child.exe, built beside this test).
#include "runner/platform/windows/win.h"

#include <gtest/gtest.h>

#include <thread>

#include "runner/platform/env.h"
#include "runner/platform/exit_values.h"
#include "runner/platform/files.h"
#include "runner/platform/process.h"
#include "runner/platform/program_lookup.h"
#include "runner/platform/temp_dir.h"

namespace platform = runner::platform;
using runner::ErrorKind;

namespace {

// A null module handle asks for the path of the running test executable. The +1 keeps the last
// backslash, so the child's name can be appended directly.
std::string child_path() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    dir.erase(dir.find_last_of(L'\\') + 1);
    std::string out;
    for (wchar_t c : dir + L"platform_child.exe") out += static_cast<char>(c);  // ASCII build paths
    return out;
}

// ADD_FAILURE is used because gtest's ASSERT macros return without a value and don't compile in a
// function that returns one. After a failed start the caller gets an empty ProcessOutput, so its
// own expectations usually fail as well.
platform::ProcessOutput run_child(std::vector<std::string> args,
                                  std::vector<std::pair<std::string, std::string>> env = {}) {
    platform::Command command{child_path(), std::move(args), std::move(env)};
    auto result = platform::run_process(command);
    if (!result) {
        ADD_FAILURE() << "child did not run: " << runner::describe(result.error());
        return {};
    }
    return std::move(result.value());
}

}  // namespace

TEST(RunProcess, ArgumentsArriveWhole) {
    // These cases cover the Windows quoting rules. A backslash is literal unless a run of them
    // leads up to a quote. "trailing\" can go unquoted as it is, but "spaced trailing\" needs
    // quotes for its space, and its last backslash must then be doubled or it would escape the
    // closing quote.
    std::vector<std::string> args = {"plain",
                                     "",
                                     "two words",
                                     "say \"hi\"",
                                     "\"",
                                     "\\",
                                     "trailing\\",
                                     "spaced trailing\\",
                                     "C:\\Program Files\\x\\",
                                     "back\\\"quote",
                                     "tab\there",
                                     "caf\xC3\xA9 \xE2\x82\xAC"};
    // The child takes its mode from the first argument and echoes those after it, so "args" itself
    // is not in the expected output.
    std::vector<std::string> sent = {"args"};
    sent.insert(sent.end(), args.begin(), args.end());
    platform::ProcessOutput out = run_child(sent);
    std::string expected;
    // The terminator after each argument makes the empty one visible: the output begins plain,
    // NUL, NUL, two words, NUL. It is built as a one-character string because appending the
    // literal "\0" would add nothing.
    for (const auto& a : args) expected += a + std::string(1, '\0');
    EXPECT_EQ(out.stdout_bytes, expected);
    EXPECT_EQ(out.exit_value, 0u);
}

TEST(RunProcess, ExitValuesAreUnsigned32Bit) {
    // Values from 2147483648 up would turn negative in a signed 32-bit int. The largest,
    // 4294967295, still fits the child's std::stoul, since unsigned long has 32 bits on Windows.
    for (uint32_t value : {0u, 1u, 101u, 2147483648u, 3221225477u, 4294967295u}) {
        platform::ProcessOutput out = run_child({"exit", std::to_string(value)});
        EXPECT_EQ(out.exit_value, value);
    }
}

TEST(RunProcess, BothStreamsDrainedInFull) {
    // 3 MiB is 384 whole chunks of 8192 bytes; the extra 17 bytes make the child's last write a
    // partial one. The total is far more than a pipe buffer normally holds, so a parent reading
    // the streams one after the other would hang.
    const size_t total = 3 * 1024 * 1024 + 17;
    platform::ProcessOutput out = run_child({"big", std::to_string(total)});
    ASSERT_EQ(out.stdout_bytes.size(), total);
    ASSERT_EQ(out.stderr_bytes.size(), total);
    // Each chunk starts its pattern anew. Since 8192 % 26 is 2, letters that ran on across the
    // chunk border would read "cde" here.
    EXPECT_EQ(out.stdout_bytes.substr(8192, 3), "abc");
    // The last byte is at offset 16 of the partial chunk, so the expected digit is '6'.
    EXPECT_EQ(out.stderr_bytes.substr(total - 1),
              std::string(1, static_cast<char>('0' + (total - 1) % 8192 % 10)));
    EXPECT_EQ(out.exit_value, 0u);
}

TEST(RunProcess, AnOutputPastTheLimitEndsTheJobAndKeepsTheLimitsBytes) {
    std::string letters;
    // Repeats the child's 8192-byte chunk four times, 32768 letters in all, which is more than the
    // limit below needs.
    for (size_t i = 0; i < 8192 * 4; ++i) letters += static_cast<char>('a' + i % 8192 % 26);
    for (const char* stream : {"stdout", "stderr"}) {
        SCOPED_TRACE(stream);
        platform::Command command{child_path(), {"forever", stream}, {}};
        // 20000 is no multiple of the chunk size: two chunks make 16384 bytes and the limit falls
        // 3616 bytes into the third. The result must therefore be cut inside a chunk, not at the
        // end of a write.
        command.output_limit = 20000;
        auto out = platform::run_process(command);
        ASSERT_TRUE(out.ok()) << runner::describe(out.error());
        const bool on_stdout = std::string(stream) == "stdout";
        EXPECT_EQ(out->over_limit,
                  on_stdout ? platform::OutputStream::Stdout : platform::OutputStream::Stderr);
        EXPECT_EQ(on_stdout ? out->stdout_bytes : out->stderr_bytes, letters.substr(0, 20000));
        EXPECT_EQ(on_stdout ? out->stderr_bytes : out->stdout_bytes, "");
        EXPECT_EQ(out->exit_value, 1u);  // as TerminateJobObject ends it
    }
    // Up to the limit itself, every byte.
    platform::Command command{child_path(), {"big", "20000"}, {}};
    // Reaching the limit exactly does not count as passing it. The limit also holds for each
    // stream separately, as the two together carry 40000 bytes here.
    command.output_limit = 20000;
    auto out = platform::run_process(command);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->over_limit, std::nullopt);
    EXPECT_EQ(out->stdout_bytes.size(), 20000u);
    EXPECT_EQ(out->stderr_bytes.size(), 20000u);
    EXPECT_EQ(out->exit_value, 0u);
}

// The child reads until end of input and only then reports the count. An input left open without
// data would keep it in that loop, and the parent waiting for it.
TEST(RunProcess, StandardInputIsAlreadyAtItsEnd) {
    platform::ProcessOutput out = run_child({"stdin"});
    EXPECT_EQ(out.stdout_bytes, "read 0");
}

TEST(RunProcess, RedirectedOutputIsNoConsole) {
    platform::ProcessOutput out = run_child({"console"});
    EXPECT_EQ(out.stdout_bytes, "terminal=no attributes=none");
}

TEST(RunProcess, EnvironmentIsInheritedWithTheCommandsChanges) {
    SetEnvironmentVariableW(L"GV_INHERITED", L"from parent");
    SetEnvironmentVariableW(L"GV_REPLACED", L"old");
    EXPECT_EQ(run_child({"env", "GV_INHERITED"}).stdout_bytes, "from parent");
    // Windows compares variable names without regard to case, so the lower-case name has to
    // replace the inherited GV_REPLACED and not stand beside it as a second entry.
    EXPECT_EQ(run_child({"env", "GV_REPLACED"}, {{"gv_replaced", "new"}}).stdout_bytes, "new");
    EXPECT_EQ(run_child({"env", "GV_ADDED"}, {{"GV_ADDED", "caf\xC3\xA9"}}).stdout_bytes,
              "caf\xC3\xA9");
    // The addition made for the previous child must not have changed this process's own
    // environment, which later children inherit.
    EXPECT_EQ(run_child({"env", "GV_ADDED"}).stdout_bytes, "<unset>");
    SetEnvironmentVariableW(L"GV_INHERITED", nullptr);
    SetEnvironmentVariableW(L"GV_REPLACED", nullptr);
}

TEST(RunProcess, ChildInheritsOnlyItsOwnPipes) {
    // An inheritable handle of ours that the child must not receive: if it
    // did, its write would arrive in this pipe.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &sa, 0));
    // An inherited handle has the same numeric value in the child as in the parent, so the number
    // alone is enough for the probe to try it.
    auto value = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(write_end));
    platform::ProcessOutput out = run_child({"probe", std::to_string(value)});
    // This end must be closed before the read. While a write end is open, ReadFile on an empty
    // pipe blocks; once the last one is gone, it fails at once and got becomes false.
    CloseHandle(write_end);
    char buf[16];
    DWORD n = 0;
    bool got = ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0;
    CloseHandle(read_end);
    EXPECT_FALSE(got) << "the child wrote into a handle it should not hold";
    // Shows that the probe ran to its end, so the empty pipe is not just the result of a child
    // that failed earlier.
    EXPECT_EQ(out.exit_value, 0u);
}

TEST(RunProcess, ConcurrentChildrenEachEndOnTime) {
    // Sized before the threads start and never resized while they run, so each thread can assign
    // its own element without a lock.
    std::vector<platform::ProcessOutput> outs(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < outs.size(); ++i) {
        // The index is captured by value because the loop changes it while threads run. Each child
        // writes a different amount, 100000 to 100005 bytes, so output that reached the wrong
        // parent thread shows up as a wrong size.
        threads.emplace_back([&, i] { outs[i] = run_child({"big", std::to_string(100000 + i)}); });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < outs.size(); ++i) {
        EXPECT_EQ(outs[i].stdout_bytes.size(), 100000 + i);
        EXPECT_EQ(outs[i].stderr_bytes.size(), 100000 + i);
    }
}

TEST(RunProcess, ProgramThatCannotStartIsAnError) {
    struct Case {
        std::string program;
        ErrorKind kind;
    };
    // A bare name, a full path and an empty name must all report NotFound, and each with a system
    // code, even the empty one.
    for (const Case& c : {Case{"no_such_program_gv", ErrorKind::NotFound},
                          Case{"C:\\no\\such\\dir\\tool.exe", ErrorKind::NotFound},
                          Case{"", ErrorKind::NotFound}}) {
        auto result = platform::run_process({c.program, {}, {}});
        ASSERT_FALSE(result) << c.program;
        EXPECT_EQ(result.error().kind, c.kind) << c.program;
        EXPECT_TRUE(result.error().os_code) << c.program;
    }
    // What an explanation says of them.
    platform::ProgramLookup path = platform::look_up_program("C:\\no\\such\\dir\\tool");
    // The lookup adds .exe to a name that has no extension and reports the path it tried, although
    // no file is there. A name with directories is not searched for on PATH.
    EXPECT_EQ(path.path, "C:\\no\\such\\dir\\tool.exe");
    EXPECT_FALSE(path.searched);
    EXPECT_EQ(path.problem, "no file at that path");
    platform::ProgramLookup empty = platform::look_up_program("");
    EXPECT_EQ(empty.path, "");
    EXPECT_EQ(empty.problem, "the program name is empty");
}

TEST(RunProcess, AnUnhandledExceptionIsTheExitValueThatNamesIt) {
    platform::Command crash{GV_STANDIN, {"setup"}, {{"STANDIN_KILL", "SEGV"}}};
    auto out = platform::run_process(crash);
    ASSERT_TRUE(out) << runner::describe(out.error());
    ASSERT_TRUE(out->exit_value);
    EXPECT_EQ(*out->exit_value, 0xC0000005u);
    EXPECT_EQ(platform::exception_exit(*out->exit_value), "0xC0000005 (STATUS_ACCESS_VIOLATION)");
    // The rows mark out the range that counts as an exception: 0xC0001234 and 0xDFFFFFFF are
    // inside it and give bare hex when no name is known, while 0xE06D7363 and 0xFFFFFFFF are above
    // it. 3000000000 is 0xB2D05E00, just under 0xC0000000, so it stays an ordinary exit value.
    const std::pair<uint32_t, std::optional<std::string>> rows[] = {
        {0xC0000409u, "0xC0000409 (STATUS_STACK_BUFFER_OVERRUN)"},
        {0xC00000FDu, "0xC00000FD (STATUS_STACK_OVERFLOW)"},
        {0xC0001234u, "0xC0001234"},
        {0xDFFFFFFFu, "0xDFFFFFFF"},
        // Codes a program chooses: exit(-1), a customer code, a warning, small ones.
        {0xFFFFFFFFu, std::nullopt},
        {0xE06D7363u, std::nullopt},
        {0x80000003u, std::nullopt},
        {0u, std::nullopt},
        {3u, std::nullopt},
        {3000000000u, std::nullopt},
    };
    for (const auto& [value, name] : rows)
        EXPECT_EQ(platform::exception_exit(value), name) << value;
}

TEST(RunProcess, TheCommandLineIsTheOneTheChildReceives) {
    // The program is quoted even when it has no space, as "bash" below shows; arguments are quoted
    // only when they need it. Single quotes and the pipe sign pass through unchanged, as they mean
    // nothing to the Windows argument rules.
    platform::Command command{"C:\\tool dir\\t.exe", {"setup", "a b", "say \"hi\""}, {}};
    EXPECT_EQ(platform::native_command_line(command),
              "\"C:\\tool dir\\t.exe\" setup \"a b\" \"say \\\"hi\\\"\"");
    EXPECT_EQ(platform::native_command_line({"bash", {"-c", "echo 'msg' | x"}, {}}),
              "\"bash\" -c \"echo 'msg' | x\"");
    // Backslash escapes don't apply to the program name at the start of a command line, so a quote
    // inside it cannot be written and there is no command line to give.
    EXPECT_EQ(platform::native_command_line({"a\"b", {}, {}}), std::nullopt);
}

TEST(RunProcess, AFileThatIsNoProgramIsAnError) {
    auto dir = platform::TempDir::create();
    ASSERT_TRUE(dir);
    std::string fake = platform::join_path(dir->path(), "fake.exe");
    // The file exists and has the right suffix, so the lookup succeeds and it is the start itself
    // that the system refuses.
    ASSERT_TRUE(platform::write_file(fake, "not a program"));
    auto result = platform::run_process({fake, {}, {}});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().os_code);
}

TEST(RunProcess, ProgramWithoutSeparatorIsFoundOnThePath) {
    // The child copied into a folder whose name holds a ';', listed quoted.
    auto dir = platform::TempDir::create();
    ASSERT_TRUE(dir);
    std::string folder = platform::join_path(dir->path(), "tools;1");
    ASSERT_TRUE(platform::create_dir_all(folder));
    ASSERT_TRUE(
        CopyFileA(child_path().c_str(), platform::join_path(folder, "gv_child.exe").c_str(), TRUE));

    std::optional<std::string> old_path = platform::env_var("PATH");
    // The quotes keep the ';' in "tools;1" from splitting that folder into two entries. The
    // missing directory in front checks that the search goes on past an entry that does not exist.
    SetEnvironmentVariableA("PATH", ("C:\\no\\such;\"" + folder + "\";C:\\windows").c_str());
    // PATH belongs to the whole process, so every call that needs the changed value runs before it
    // is restored, and the checks come after. An ASSERT in between could return early and leave
    // the changed PATH to later tests.
    auto found = platform::run_process({"gv_child", {"exit", "7"}, {}});
    auto missing = platform::run_process({"gv_child_absent", {}, {}});
    platform::ProgramLookup found_lookup = platform::look_up_program("gv_child");
    platform::ProgramLookup missing_lookup = platform::look_up_program("gv_child_absent");
    SetEnvironmentVariableA("PATH", old_path ? old_path->c_str() : nullptr);
    EXPECT_TRUE(found_lookup.searched);
    EXPECT_EQ(found_lookup.path, platform::join_path(folder, "gv_child.exe"));
    EXPECT_EQ(found_lookup.problem, "");
    EXPECT_TRUE(missing_lookup.searched);
    // The search path is reported as PATH holds it, with the quotes still in place.
    EXPECT_EQ(missing_lookup.search_path, "C:\\no\\such;\"" + folder + "\";C:\\windows");
    EXPECT_EQ(missing_lookup.path, "");
    EXPECT_EQ(missing_lookup.problem, "no directory of PATH holds gv_child_absent.exe");
    ASSERT_TRUE(found) << runner::describe(found.error());
    EXPECT_EQ(found->exit_value, 7u);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
}
