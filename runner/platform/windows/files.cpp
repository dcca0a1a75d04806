/*
 * Does file work through the wide Win32 calls: whole-file reads and writes, making directories,
 * removing trees, and replacing a file by renaming a finished one over it. Failures come back as
 * error values built from GetLastError, which is read before another call can change it. Private
 * directories and replacement files are made in callbacks that the shared list of temporaries runs
 * under its lock, so that an exit finds them. A replacement goes through open, then writes, then
 * one commit; a handle dropped without a successful commit deletes its temporary.
 */
#include "runner/platform/windows/win.h"

#include <ntsecapi.h>  // RtlGenRandom

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "runner/platform/files.h"
#include "runner/platform/os_error.h"
#include "runner/platform/remove_tree.h"
#include "runner/platform/replacing_file.h"
#include "runner/platform/temporaries.h"
#include "runner/platform/windows/wide.h"
#include "runner/text/hex_escape.h"
#include "runner/text/text.h"

namespace runner::platform {
namespace {

using win::to_wide;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Opens a path for attribute queries only, following links.
HANDLE open_for_query(const std::string& path) {
    // Access 0 asks for neither reading nor writing, so a file another program holds open can
    // still be queried. Without FILE_FLAG_BACKUP_SEMANTICS a directory could not be opened at all.
    // The caller closes the handle.
    return CreateFileW(to_wide(path).c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Writes from the handle's current position until nothing is left. An error may leave the first
// part already written. Empty input makes no call and succeeds.
Result<void> write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so large input goes out in pieces of at most 1 GiB: 2.5
        // GiB takes pieces of 1, 1 and 0.5 when each is written whole.
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            return os_error(static_cast<int>(GetLastError()));
        }
        bytes.remove_prefix(written);
    }
    return {};
}

// The security string that grants full access to the current user alone.
std::wstring owner_only_sddl() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    std::wstring sddl;
    DWORD size = 0;
    // The first call has no buffer and serves to learn the size; the second fills a buffer of that
    // size. The SID it yields points into buf, which must outlive the conversion to text.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buf(size, '\0');
    if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
        auto* user = reinterpret_cast<TOKEN_USER*>(buf.data());
        LPWSTR sid = nullptr;
        if (ConvertSidToStringSidW(user->User.Sid, &sid)) {
            // Protected DACL: nothing inherited from the temporary directory.
            sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return sddl;
}

}  // namespace

char path_separator() { return '\\'; }
const char* executable_suffix() { return ".exe"; }

// A separator already at the end of a is kept, whichever kind it is: "C:/t/" and "x" give
// "C:/t/x", while "C:\t" and "x" give "C:\t\x". An empty a adds no separator, so b stays relative.
std::string join_path(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (is_separator(a.back())) return a + b;
    return a + "\\" + b;
}

std::string slash_text(const std::string& path) {
    std::string text = utf8_lossy(path);
    // Going byte by byte is enough: in UTF-8 no byte of a longer character equals a backslash.
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

// Reads the whole file as raw bytes, or fails without returning a part. Writers and deleters are
// not shut out meanwhile, so the size asked for first is a hint and the limit is checked again as
// bytes arrive.
Result<std::string> read_file(const std::string& path, uint64_t max_bytes) {
    HANDLE file = CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return os_error(static_cast<int>(GetLastError()));
    // Closes the handle on every return below, the error returns included.
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{file};
    // A pipe or a device is refused before a read could wait on it.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        return custom_error(ErrorKind::InvalidInput, "not a regular file");
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return os_error(static_cast<int>(GetLastError()));
    auto too_large = [&] {
        return custom_error(ErrorKind::InvalidData,
                            "file is larger than " + std::to_string(max_bytes) + " bytes");
    };
    if (static_cast<uint64_t>(size.QuadPart) > max_bytes) return too_large();
    // The spare byte lets the end be seen without growing the buffer: a 10-byte file gets 11
    // bytes, the first read can fill 10 and the next, asking for 1, returns 0. An empty file still
    // has a byte to ask for.
    std::string out(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        // Reached when the file grew after its size was taken; a chunk of 0 here would look like
        // the end of the file.
        if (done == out.size()) out.resize(out.size() * 2);
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
        DWORD n = 0;
        if (!ReadFile(file, out.data() + done, chunk, &n, nullptr)) {
            return os_error(static_cast<int>(GetLastError()));
        }
        if (n == 0) break;
        done += n;
        if (done > max_bytes) return too_large();
    }
    out.resize(done);
    return out;
}

// Empties an existing file before writing, so a failure midway leaves it cut short; ReplacingFile
// keeps the old content until the new is complete.
Result<void> write_file(const std::string& path, std::string_view bytes) {
    HANDLE file = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return os_error(static_cast<int>(GetLastError()));
    Result<void> written = write_all(file, bytes);
    // The handle is closed whatever the write gave, since CloseHandle stands first in the test. A
    // write error takes precedence over a close error.
    if (!CloseHandle(file) && written) return os_error(static_cast<int>(GetLastError()));
    return written;
}

Result<void> append_file(const std::string& path, std::string_view bytes) {
    // With FILE_APPEND_DATA and no general write access, the system puts each write at the current
    // end of the file, so no seek is needed.
    HANDLE file = CreateFileW(to_wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return os_error(static_cast<int>(GetLastError()));
    Result<void> written = write_all(file, bytes);
    if (!CloseHandle(file) && written) return os_error(static_cast<int>(GetLastError()));
    return written;
}

Result<void> create_dir_all(const std::string& path) {
    if (path.empty()) return custom_error(ErrorKind::InvalidInput, "empty path");
    // Ends the recursion at the deepest ancestor that already exists. A link to a directory counts
    // as one.
    if (is_directory(path)) return {};
    // Trailing separators are skipped so that the parent is not the path itself: for "C:\a\b\" end
    // becomes 6, the separator found is at 4 and the parent is "C:\a". A path of separators alone
    // finds one at 0 and has no parent to make.
    size_t end = path.size();
    while (end > 0 && is_separator(path[end - 1])) --end;
    size_t sep = path.find_last_of("\\/", end == 0 ? 0 : end - 1);
    if (sep != std::string::npos && sep > 0) {
        std::string parent = path.substr(0, sep);
        // A bare drive ("C:") or a root needs no creating.
        bool drive = parent.size() == 2 && parent[1] == ':';
        if (!drive) {
            Result<void> made = create_dir_all(parent);
            if (!made) return made;
        }
    }
    if (!CreateDirectoryW(to_wide(path).c_str(), nullptr)) {
        DWORD e = GetLastError();
        // Another thread or process may have made the directory since the check above, which is
        // success; a plain file of that name stays an error. The code was saved in e because
        // is_directory makes system calls of its own.
        if (!(e == ERROR_ALREADY_EXISTS && is_directory(path)))
            return os_error(static_cast<int>(e));
    }
    return {};
}

Result<void> remove_file(const std::string& path) {
    if (!DeleteFileW(to_wide(path).c_str())) return os_error(static_cast<int>(GetLastError()));
    return {};
}

bool path_exists(const std::string& path) {
    // The open follows links, so a link whose target is gone counts as missing. So does a path
    // that cannot be opened for another reason.
    HANDLE h = open_for_query(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool is_directory(const std::string& path) {
    HANDLE h = open_for_query(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool dir = GetFileInformationByHandle(h, &info) &&
               (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(h);
    return dir;
}

namespace {

// Removes path and everything below it; the error is the first thing that stayed.
Result<void> remove_entry(const std::string& path) {
    std::wstring wpath = to_wide(path);
    DWORD attrs = GetFileAttributesW(wpath.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        // Something already gone counts as removed, so removing twice succeeds, as does losing a
        // race with another remover.
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
        return os_error(static_cast<int>(e));
    }
    if (attrs & FILE_ATTRIBUTE_READONLY) {
        // Windows refuses to delete a read-only entry. The result is not checked: if the attribute
        // stays, the deletion below reports the error.
        SetFileAttributesW(wpath.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    }
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        if (DeleteFileW(wpath.c_str())) return {};
        return os_error(static_cast<int>(GetLastError()));
    }
    Result<void> first;
    // A linked directory (junction, symbolic link) is removed, never entered.
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // The names are read whole first: one search handle at a time.
        std::vector<std::string> names;
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((wpath + L"\\*").c_str(), &entry);
        // A directory that cannot be listed leaves names empty; if it holds anything,
        // RemoveDirectoryW below fails and gives the error.
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..") continue;
                names.push_back(win::to_utf8_lossy(name));
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        for (const std::string& name : names) {
            Result<void> removed = remove_entry(join_path(path, name));
            // The loop goes on after a failure, so as much as possible is removed, and the
            // earliest error is kept.
            if (!removed && first) first = removed;
        }
    }
    // The directory's own removal decides: once it is gone, an earlier failure below it no longer
    // matters. If it stays, the child's error is preferred, since "not empty" would not tell why.
    if (RemoveDirectoryW(wpath.c_str())) return {};
    if (first) first = os_error(static_cast<int>(GetLastError()));
    return first;
}

// Sixteen hexadecimal digits from the system's random source.
Result<std::string> random_name() {
    unsigned char bytes[8];
    if (!RtlGenRandom(bytes, sizeof bytes)) return os_error(static_cast<int>(GetLastError()));
    std::string text;
    for (unsigned char b : bytes) append_hex_escape(text, "", b, 2);
    return text;
}

// The folder part of a path, and the name after it.
std::size_t name_start(const std::string& path) {
    // Gives the index where the name begins: 7 for "C:\out\a", 2 for the drive-relative "C:a", 0
    // for a bare "a". The folder part keeps its separator, so the two parts join again without
    // adding one.
    std::size_t sep = path.find_last_of("\\/");
    if (sep != std::string::npos) return sep + 1;
    return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

// What a path finally names, when it is a symbolic link: the system's
// own name of the file at its end ("\\?\C:\..."), else the path.
// What an open file is named, as the system tells it (links resolved by it).
std::optional<std::string> final_name(HANDLE file) {
    std::wstring name(32768, L'\0');
    DWORD n = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // On success n leaves out the terminator and is below the buffer size; a larger value is the
    // size needed, and the name was not written.
    if (n == 0 || n >= name.size()) return std::nullopt;
    name.resize(n);
    return win::to_utf8_lossy(name);
}

// Compares volume and file index rather than handles or names, so a second handle to the same
// file, opened through another path, still matches. A missing stream, a console or a pipe gives
// false.
bool is_std_handle(HANDLE file, DWORD which) {
    HANDLE std_handle = GetStdHandle(which);
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    return std_handle && std_handle != INVALID_HANDLE_VALUE &&
           GetFileType(std_handle) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &a) &&
           GetFileInformationByHandle(std_handle, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

Result<void> remove_tree(const std::string& path) { return remove_entry(path); }

namespace temporaries {

// Passed by TempDir::create to make_temporary, which runs it with the list's lock held; it must
// not call back into the list.
Result<std::string> make_private_dir() {
    wchar_t base[MAX_PATH + 2];
    DWORD n = GetTempPathW(static_cast<DWORD>(std::size(base)), base);
    if (n == 0 || n >= std::size(base)) return os_error(static_cast<int>(GetLastError()));

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring sddl = owner_only_sddl();
    if (!sddl.empty() && ConvertStringSecurityDescriptorToSecurityDescriptorW(
                             sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        // The descriptor is only pointed to, so it has to live until the last CreateDirectoryW and
        // is freed after the loop.
        sa.lpSecurityDescriptor = sd;
    }

    // A name nobody holds: process id, a counter and the clock; a clash retries.
    static LONG counter = 0;
    std::optional<Error> failure;
    std::string made;
    for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
        LARGE_INTEGER tick;
        QueryPerformanceCounter(&tick);
        char name[64];
        snprintf(name, sizeof name, "golden_vell.%lx.%lx.%llx", GetCurrentProcessId(),
                 static_cast<unsigned long>(InterlockedIncrement(&counter)),
                 static_cast<unsigned long long>(tick.QuadPart));
        // GetTempPathW ends its result with a backslash, so the name follows directly.
        std::string path = win::to_utf8_lossy(base) + name;
        if (CreateDirectoryW(to_wide(path).c_str(), &sa)) {
            made = path;
        } else if (DWORD e = GetLastError(); e != ERROR_ALREADY_EXISTS) {
            // Which folder refused: the system's temporary folder.
            failure = os_error(static_cast<int>(e));
            failure->message =
                "cannot make a directory in " + win::to_utf8_lossy(base) + ": " + failure->message;
            break;
        }
    }
    if (sd) LocalFree(sd);
    if (!made.empty()) return made;
    if (failure) return *failure;
    // Reached when all 100 names were taken; other failures left the loop with their own error.
    return os_error(ERROR_ALREADY_EXISTS);
}

}  // namespace temporaries

// What one replacement owns: the open handle and the files to clean up. Its destructor takes the
// list's lock through forget_temporary, so it must never run inside a make or put callback, where
// the same thread already holds that lock.
struct ReplacingFile::State {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string temp;    // empty when written in place
    std::string target;  // what the temporary replaces
    std::string made;    // the target, when the open made it
    // Set by a successful rename alone. It keeps the destructor from deleting the target, whose
    // name made may hold.
    bool done = false;
    ~State() {
        // Closed before the deletions: a file deleted while a handle is open can keep its name
        // until that handle closes.
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (!temp.empty() && !done) {
            DeleteFileW(to_wide(temp).c_str());
            temporaries::forget_temporary(temp);
        }
        // The empty file the open made goes too.
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // Removed only while still empty, since another program may have written to it in the
        // meantime. It leaves the list either way, so the exit will not delete that content.
        if (!made.empty() && !done) {
            if (GetFileAttributesExW(to_wide(made).c_str(), GetFileExInfoStandard, &data) &&
                data.nFileSizeHigh == 0 && data.nFileSizeLow == 0) {
                DeleteFileW(to_wide(made).c_str());
            }
            temporaries::forget_temporary(made);
        }
    }
};

// Special members are defined here because unique_ptr needs the complete State to destroy it. A
// moved-from object holds null, and write and commit do not check for that. Assigning over an
// uncommitted file discards its temporary.
ReplacingFile::ReplacingFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReplacingFile::ReplacingFile(ReplacingFile&&) noexcept = default;
ReplacingFile& ReplacingFile::operator=(ReplacingFile&&) noexcept = default;
ReplacingFile::~ReplacingFile() = default;

// Works in two stages: open the target to test access and learn its final name, then make a
// temporary beside it. Devices, pipes and the process's own output skip the second stage and are
// written directly.
Result<ReplacingFile> ReplacingFile::open(const std::string& path) {
    auto state = std::make_unique<State>();
    // Opened for writing as any writer opens it: the system follows the links
    // and refuses what such a writer may not write (a read-only file, a
    // running program, a folder). Under the exit's lock, which records a file
    // the open made.
    std::optional<Error> refused;
    bool disk = false;
    Result<std::string> made = temporaries::make_temporary(
        [&]() -> Result<std::string> {
            // An error is how the callback says there is nothing to record, even when the open
            // went well. Real failures are also stored in refused, which is how the code after the
            // call tells the two apart.
            Error not_made = custom_error(ErrorKind::Other, "nothing made");
            state->file = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (state->file == INVALID_HANDLE_VALUE) {
                return *(refused = os_error(static_cast<int>(GetLastError())));
            }
            // OPEN_ALWAYS succeeds both ways and tells them apart only through the last error, so
            // it is read before any other call.
            bool created = GetLastError() != ERROR_ALREADY_EXISTS;
            // A device (NUL, CON) or a pipe, or this process's own output
            // redirected to a file: written as it is.
            disk = GetFileType(state->file) == FILE_TYPE_DISK &&
                   !is_std_handle(state->file, STD_OUTPUT_HANDLE) &&
                   !is_std_handle(state->file, STD_ERROR_HANDLE);
            if (!disk) return not_made;
            std::optional<std::string> name = final_name(state->file);
            if (!name) return *(refused = os_error(static_cast<int>(GetLastError())));
            state->target = *name;
            if (!created) return not_made;
            return *name;
        },
        false);
    if (refused) return *refused;
    if (state->file == INVALID_HANDLE_VALUE) return made.error();  // the exit has begun
    // Holds a name only when this open created the target; a file that was there before is never
    // put on the list.
    if (made) state->made = *made;
    if (!disk) {
        if (GetFileType(state->file) == FILE_TYPE_DISK) {
            // Our own output: added at its end, as its own writes are.
            HANDLE append = ReOpenFile(state->file, FILE_APPEND_DATA | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
            // The first handle is still open here because ReOpenFile works from it; on failure
            // State closes it.
            if (append == INVALID_HANDLE_VALUE) return os_error(static_cast<int>(GetLastError()));
            CloseHandle(state->file);
            state->file = append;
        }
        return ReplacingFile(std::move(state));
    }
    // The target's handle has served its purpose. It is reset at once so that State does not close
    // it a second time if making the temporary fails.
    CloseHandle(state->file);
    state->file = INVALID_HANDLE_VALUE;
    // The temporary goes in the target's own folder, so the final rename stays on one volume. For
    // "\\?\C:\out\a.txt" start is 11 and the temporary is "\\?\C:\out\.a.txt.", sixteen digits and
    // ".tmp".
    const std::size_t start = name_start(state->target);
    const std::string dir = state->target.substr(0, start);
    const std::string base = state->target.substr(start);
    Result<std::string> temp = temporaries::make_temporary(
        [&]() -> Result<std::string> {
        for (int attempt = 0;; ++attempt) {
            Result<std::string> name = random_name();
            if (!name) return name.error();
            std::string candidate = dir + "." + base + "." + *name + ".tmp";
            // CREATE_NEW: never through a name that exists, a link included.
            // Shared for deletion, so that an exit can remove it while open.
            HANDLE file = CreateFileW(to_wide(candidate).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                state->file = file;
                return candidate;
            }
            DWORD e = GetLastError();
            // Only a name clash is tried again, up to 100 names in all; any other error, such as a
            // folder that refuses new files, returns at once.
            if ((e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) || attempt == 99) {
                return os_error(static_cast<int>(e));
            }
        }
        },
        false);
    // Leaving here destroys state, which deletes the empty target if the open made it. The list's
    // lock is free again by then.
    if (!temp) return temp.error();
    state->temp = std::move(*temp);
    return ReplacingFile(std::move(state));
}

// Calls add up in order. With a temporary, the target does not change before commit; written in
// place, the bytes reach it at once.
Result<void> ReplacingFile::write(std::string_view bytes) {
    if (state_->file == INVALID_HANDLE_VALUE) {
        return custom_error(ErrorKind::Other, "the file is closed");
    }
    return write_all(state_->file, bytes);
}

// Can be called once: the handle is closed first, so a second commit or a later write gets the
// "closed" error. After a failure the destructor deletes the temporary and an existing target
// keeps its old content.
Result<void> ReplacingFile::commit() {
    State& s = *state_;
    if (s.file == INVALID_HANDLE_VALUE) return custom_error(ErrorKind::Other, "the file is closed");
    BOOL closed = CloseHandle(s.file);
    s.file = INVALID_HANDLE_VALUE;
    if (!closed) return os_error(static_cast<int>(GetLastError()));
    // Written in place, there is nothing to rename and nothing on the list.
    if (s.temp.empty()) return {};
    std::vector<std::string> names{s.temp};
    // The created target carries the same name as the finished file. Left on the list after the
    // rename, it would make the exit delete the result.
    if (!s.made.empty()) names.push_back(s.made);
    Result<void> put = temporaries::put_temporaries(names, [&]() -> Result<void> {
        // Runs with the list's lock held, so an exit sees either both names still listed or the
        // finished file and neither name. If the exit has begun, the rename is not tried.
        if (!MoveFileExW(to_wide(s.temp).c_str(), to_wide(s.target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return os_error(static_cast<int>(GetLastError()));
        }
        return {};
    });
    // Stays false when the rename failed or was refused, which leaves the clean-up to the
    // destructor.
    s.done = put.ok();
    return put;
}

}  // namespace runner::platform
