// Environment, files, threads and the small system queries on Windows.
#include "runner/platform/windows/win.h"

#include <gtest/gtest.h>

#include <atomic>

#include "runner/platform/backtrace.h"
#include "runner/platform/clock.h"
#include "runner/platform/console_colors.h"
#include "runner/platform/env.h"
#include "runner/platform/files.h"
#include "runner/platform/os_error.h"
#include "runner/platform/temp_dir.h"
#include "runner/platform/threads.h"

namespace platform = runner::platform;
using runner::ErrorKind;

TEST(EnvVar, ReadsUnicodeAndTreatsBrokenUtf16AsUnset) {
    // U+1F600 lies outside the 16-bit range: it takes two UTF-16 units here and must come back as
    // one four-byte UTF-8 sequence, not as two separately converted halves.
    SetEnvironmentVariableW(L"GV_TEXT", L"h\u00e9llo \U0001F600");
    SetEnvironmentVariableW(L"GV_EMPTY", L"");
    // 0xD800 is the first half of a surrogate pair, and the 'b' after it is no second half, so the
    // value has no valid UTF-8 form.
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    SetEnvironmentVariableW(L"GV_BROKEN", lone);
    EXPECT_EQ(platform::env_var("GV_TEXT"), "h\xC3\xA9llo \xF0\x9F\x98\x80");
    // A variable set to the empty string must stay distinct from an unset one, which gives
    // nullopt.
    EXPECT_EQ(platform::env_var("GV_EMPTY"), "");
    EXPECT_EQ(platform::env_var("GV_BROKEN"), std::nullopt);
    EXPECT_EQ(platform::env_var("GV_NEVER_SET"), std::nullopt);
    // Long enough to need more room than a small fixed buffer; the value must arrive whole,
    // neither cut short nor reported as unset.
    std::wstring longer(5000, L'x');
    SetEnvironmentVariableW(L"GV_LONG", longer.c_str());
    EXPECT_EQ(platform::env_var("GV_LONG"), std::string(5000, 'x'));
    for (const wchar_t* name : {L"GV_TEXT", L"GV_EMPTY", L"GV_BROKEN", L"GV_LONG"}) {
        SetEnvironmentVariableW(name, nullptr);
    }
}

TEST(EnvVar, HomeIsTheUserProfile) {
    SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\gv");
    EXPECT_EQ(platform::home_dir(), "C:\\Users\\gv");
}

TEST(Paths, NativeFormAndSlashText) {
    EXPECT_EQ(platform::path_separator(), '\\');
    EXPECT_EQ(std::string(platform::executable_suffix()), ".exe");
    EXPECT_EQ(platform::join_path("C:\\root", "target"), "C:\\root\\target");
    // A drive root already ends in a separator, so no second one is added.
    EXPECT_EQ(platform::join_path("C:\\", "x"), "C:\\x");
    // Joining leaves slashes inside the parts alone; turning separators into one kind is the work
    // of slash_text.
    EXPECT_EQ(platform::join_path("C:\\root", "tests/golden"), "C:\\root\\tests/golden");
    EXPECT_EQ(platform::slash_text("C:\\root\\target\\debug\\vell.exe"),
              "C:/root/target/debug/vell.exe");
    // The byte 0xFF never occurs in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, and the
    // backslash after it is still converted.
    EXPECT_EQ(platform::slash_text("C:\\a\xFF\\b"), "C:/a\xEF\xBF\xBD/b");
}

TEST(Files, RoundTripInAPrivateTemporaryDirectory) {
    // Declared outside the block so that the path can still be checked after the TempDir in it has
    // been destroyed.
    std::string path;
    {
        auto dir = platform::TempDir::create();
        ASSERT_TRUE(dir) << runner::describe(dir.error());
        path = dir->path();
        EXPECT_TRUE(platform::is_directory(path));
        auto other = platform::TempDir::create();
        ASSERT_TRUE(other);
        EXPECT_NE(other->path(), path);

        // Three levels that don't exist yet, with both kinds of separator and a non-ASCII name.
        std::string nested = platform::join_path(path, "a\\b/c\xC3\xA9");
        ASSERT_TRUE(platform::create_dir_all(nested));
        EXPECT_TRUE(platform::create_dir_all(nested));  // already there is fine
        EXPECT_TRUE(platform::is_directory(nested));

        std::string file = platform::join_path(nested, "settings.json");
        // The explicit length keeps the bytes after the NUL, which would otherwise end the string:
        // seven of JSON, CR, LF, NUL and 0xFF make 11. A text-mode write or read would alter the
        // line ending.
        std::string bytes = std::string("{\"x\":1}\r\n\0\xFF", 11);
        ASSERT_TRUE(platform::write_file(file, bytes));
        EXPECT_TRUE(platform::path_exists(file));
        EXPECT_FALSE(platform::is_directory(file));
        auto back = platform::read_file(file);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, bytes);
        // The new content is shorter than the old, so a write that did not truncate would leave
        // old bytes behind "short".
        ASSERT_TRUE(platform::write_file(file, "short"));
        EXPECT_EQ(platform::read_file(file).value(), "short");

        // A read-only file does not stop the removal.
        std::string locked = platform::join_path(path, "ro.txt");
        ASSERT_TRUE(platform::write_file(locked, "x"));
        // Windows refuses to delete a file with this attribute, so the removal at the end of the
        // block has to get past it for the last check to hold.
        SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_READONLY);
    }
    EXPECT_FALSE(platform::path_exists(path));
}

TEST(Files, ErrorsCarryTheSystemCode) {
    auto missing = platform::read_file("C:\\no\\such\\file.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    ASSERT_TRUE(missing.error().os_code);
    // The shown text is the message followed by the decimal code, for example "... (os error 3)"
    // when a directory on the way is missing.
    EXPECT_EQ(runner::display(missing.error()), missing.error().message + " (os error " +
                                                    std::to_string(*missing.error().os_code) + ")");
    EXPECT_FALSE(platform::path_exists("C:\\no\\such\\file.txt"));

    auto dir = platform::TempDir::create();
    ASSERT_TRUE(dir);
    std::string file = platform::join_path(dir->path(), "f");
    ASSERT_TRUE(platform::write_file(file, ""));
    // A regular file stands where a parent directory is needed, so this must fail, unlike the
    // directory that is already there in the test above.
    auto under_file = platform::create_dir_all(platform::join_path(file, "sub"));
    EXPECT_FALSE(under_file);
}

TEST(OsError, MessageAndKindFromTheSystem) {
    runner::Error e = platform::os_error(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(e.kind, ErrorKind::NotFound);
    EXPECT_EQ(e.os_code, 2);
    EXPECT_FALSE(e.message.empty());
    // System message texts normally end in a line break, which must be gone so that the message
    // can be put inside a longer line.
    EXPECT_NE(e.message.back(), '\n');
    EXPECT_EQ(platform::os_error(ERROR_ACCESS_DENIED).kind, ErrorKind::PermissionDenied);
    EXPECT_EQ(platform::os_error(ERROR_ALREADY_EXISTS).kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(platform::os_error(ERROR_BROKEN_PIPE).kind, ErrorKind::BrokenPipe);
    // Codes without a kind of their own fall back to Other.
    EXPECT_EQ(platform::os_error(ERROR_NOT_ENOUGH_MEMORY).kind, ErrorKind::Other);
}

TEST(Threads, StackSizeAndIds) {
    std::atomic<uint64_t> id{0};
    std::atomic<int> sum{0};
    // 6 MiB of locals need the asked-for stack; the default 2 MiB would overflow.
    auto t = platform::spawn_thread(8 * 1024 * 1024, [&] {
        id = platform::current_thread_id();
        // Volatile keeps the compiler from dropping the array or its accesses, which would leave
        // the stack unused.
        volatile char big[6 * 1024 * 1024];
        // One write in every 4096 bytes touches each page of the array. The second loop adds the
        // ones up again: 6 MiB / 4096 gives a sum of 1536.
        for (size_t i = 0; i < sizeof big; i += 4096) big[i] = 1;
        int s = 0;
        for (size_t i = 0; i < sizeof big; i += 4096) s += big[i];
        sum = s;
    });
    ASSERT_TRUE(t) << runner::describe(t.error());
    EXPECT_TRUE(t->joinable());
    // The thread writes to locals of this test by reference, so it must have ended before they are
    // read or go out of scope.
    t->join();
    EXPECT_FALSE(t->joinable());
    EXPECT_EQ(sum, 6 * 1024 * 1024 / 4096);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, platform::current_thread_id());
    EXPECT_EQ(platform::current_thread_id(), GetCurrentThreadId());
}

TEST(Threads, DetachedThreadKeepsRunning) {
    // A manual-reset event stays signalled, so the wait below succeeds even if the thread sets it
    // first. The lambda copies the handle and refers to no locals, as the thread is not joined.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto t = platform::spawn_thread(64 * 1024, [done] { SetEvent(done); });
    ASSERT_TRUE(t);
    t->detach();
    EXPECT_FALSE(t->joinable());
    // The handle may be closed only after this wait, since the detached thread still needs it for
    // SetEvent.
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    CloseHandle(done);
}

TEST(System, ProcessorsClockAndBacktrace) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_EQ(platform::logical_processors(), info.dwNumberOfProcessors);
    EXPECT_GE(platform::logical_processors(), 1u);

    auto now = platform::system_time_ns();
    ASSERT_TRUE(now);
    EXPECT_GT(*now, 1577836800ull * 1000000000ull);  // after 2020-01-01

    std::string trace = platform::stack_backtrace(true);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(trace.rfind("stack backtrace:\n  0: ", 0), 0u) << trace;
    // Frames are given as module name and offset. The name is that of this test executable, so
    // renaming the build target means changing it here too.
    EXPECT_NE(trace.find("unit_platform_windows.exe+0x"), std::string::npos) << trace;
    EXPECT_TRUE(platform::has_console_colors());
}

TEST(Files, TemporaryDirectoryIsPrivate) {
    auto dir = platform::TempDir::create();
    ASSERT_TRUE(dir);
    std::wstring path(dir->path().begin(), dir->path().end());  // ASCII temporary path
    DWORD size = 0;
    // With a zero-length buffer this call fails by design and only reports the size needed; the
    // second call fetches the data. The token query below works in the same two steps.
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<char> buf(size);
    ASSERT_TRUE(GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, buf.data(), size, &size));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(buf.data(), &present, &dacl, &defaulted));
    // A missing or null list grants everyone full access. An empty list grants nothing, so it
    // passes here but fails the user_has_all check at the end.
    ASSERT_TRUE(present && dacl) << "no access list: open to everyone";

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD need = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &need);
    std::vector<char> user(need);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), need, &need));
    CloseHandle(token);
    // This SID lies inside the user buffer, just as dacl lies inside buf, so both vectors must
    // outlive the loop below.
    PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    PSID system = nullptr;
    // S-1-5-18 is the well-known SID of the local system account. The call allocates it, hence the
    // LocalFree at the end.
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-18", &system));

    // Access for the current user; nobody else but the system itself
    // (which the system may add on its own).
    bool user_has_all = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // Only entries that allow access can open the directory to others. The type is also
        // checked before the SID is read, because other entry types may be laid out differently.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        // The SID is stored inside the entry itself and SidStart is its first word, so the address
        // of that field serves as the SID pointer.
        PSID sid = &allowed->SidStart;
        LPWSTR text = nullptr;
        ConvertSidToStringSidW(sid, &text);
        std::wstring name = text ? text : L"?";
        LocalFree(text);
        EXPECT_TRUE(EqualSid(sid, me) || EqualSid(sid, system))
            << "access granted to " << std::string(name.begin(), name.end());
        // Compares with the whole mask, since a non-zero overlap would also accept an entry that
        // grants read access only.
        if (EqualSid(sid, me) && (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS)
            user_has_all = true;
    }
    EXPECT_TRUE(user_has_all);
    LocalFree(system);
}
