#include "runner/platform/windows/win.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runner/platform/lifetime.h"
#include "runner/platform/os_error.h"
#include "runner/platform/output_limit.h"
#include "runner/platform/process.h"
#include "runner/platform/threads.h"
#include "runner/platform/windows/command_line.h"
#include "runner/platform/windows/jobs.h"
#include "runner/platform/windows/program_path.h"
#include "runner/platform/windows/wide.h"

namespace runner::platform {
namespace {

using win::to_wide;

Error last_error() { return os_error(static_cast<int>(GetLastError())); }

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void close() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
    ~Handle() { close(); }
};

// A pipe whose child end alone is inheritable.
Result<void> make_pipe(Handle& read_end, Handle& write_end, bool child_reads) {
    if (!CreatePipe(&read_end.h, &write_end.h, nullptr, 0)) return last_error();
    HANDLE child = child_reads ? read_end.h : write_end.h;
    if (!SetHandleInformation(child, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return last_error();
    return {};
}

std::vector<std::wstring> current_environment() {
    std::vector<std::wstring> entries;
    LPWCH block = GetEnvironmentStringsW();
    if (!block) return entries;
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
    return entries;
}

// Drains one pipe on a thread of its own. The state is shared with the
// thread: when a process the child left behind holds the pipe open past
// the grace, the run takes what was read and leaves the thread behind. An
// output that goes past the limit is read no further, and `past` tells the
// run to end the child's job.
struct Reader {
    std::mutex mutex;
    std::string data;
    bool failed = false;
    bool abandoned = false;
    std::optional<uint64_t> limit;
    HANDLE pipe = nullptr;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE past = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Reader() {
        if (pipe) CloseHandle(pipe);
        if (done) CloseHandle(done);
        if (past) CloseHandle(past);
    }
};

void read_to_end(Reader& reader) {
    std::vector<char> chunk(65536);  // on the heap: readers run on small stacks
    for (;;) {
        DWORD n = 0;
        std::size_t most = 0;
        {
            std::lock_guard<std::mutex> lock(reader.mutex);
            most = read_window(reader.data, reader.limit, chunk.size());
        }
        if (!ReadFile(reader.pipe, chunk.data(), static_cast<DWORD>(most), &n, nullptr)) {
            // The writer's end closing is the normal end of the stream.
            std::lock_guard<std::mutex> lock(reader.mutex);
            if (GetLastError() != ERROR_BROKEN_PIPE) reader.failed = true;
            break;
        }
        if (n == 0) break;
        std::lock_guard<std::mutex> lock(reader.mutex);
        if (reader.abandoned) break;
        make_room(reader.data, n, reader.limit);
        reader.data.append(chunk.data(), n);
        if (cut_at_limit(reader.data, reader.limit)) {
            SetEvent(reader.past);
            break;
        }
    }
    SetEvent(reader.done);
}

// Takes what the reader has (empty after a read error); false when it is
// still reading and is left behind.
bool take(Reader& reader, std::string& out) {
    std::lock_guard<std::mutex> lock(reader.mutex);
    bool finished = WaitForSingleObject(reader.done, 0) == WAIT_OBJECT_0;
    if (!finished) reader.abandoned = true;
    if (!reader.failed) out = std::move(reader.data);
    return finished;
}

// A job that ends every process in it when its last handle closes, so
// nothing the tool starts outlives the runner, however it ends. It is kept
// after the child exits until its test ends or the run does (jobs.h): a
// listener the tool left running lives as long as the test.
using jobs::ChildGroup;

HANDLE make_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

struct AttributeList {
    std::string storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    ~AttributeList() {
        if (list) DeleteProcThreadAttributeList(list);
    }
};

// Starts the child with exactly the three given handles inheritable, so a
// child started at the same moment by another thread never gets our pipes.
Result<PROCESS_INFORMATION> start(const std::wstring& application, std::wstring& command_line,
                                  std::wstring& environment, HANDLE in, HANDLE out, HANDLE err) {
    AttributeList attrs;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrs.storage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return last_error();
    attrs.list = list;
    HANDLE inherited[3] = {in, out, err};
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        return last_error();
    }

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = in;
    info.StartupInfo.hStdOutput = out;
    info.StartupInfo.hStdError = err;
    info.lpAttributeList = list;

    PROCESS_INFORMATION process{};
    // Suspended until it is in its job, so that nothing it starts escapes.
    if (!CreateProcessW(
            application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
            CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
            environment.data(), nullptr, &info.StartupInfo, &process)) {
        return last_error();
    }
    return process;
}

}  // namespace

Result<ProcessOutput> run_process(const Command& command) {
    std::wstring program = to_wide(command.program);
    std::vector<std::wstring> args;
    for (const auto& a : command.args) args.push_back(to_wide(a));
    std::optional<std::wstring> command_line = win::build_command_line(program, args);
    if (!command_line) {
        return custom_error(ErrorKind::InvalidInput,
                            "a program name with '\"' or an argument with a NUL cannot be passed");
    }
    std::optional<std::wstring> application = win::resolve_program(program);
    if (!application) return os_error(ERROR_FILE_NOT_FOUND);
    std::vector<std::pair<std::wstring, std::wstring>> changes;
    for (const auto& [name, value] : command.env)
        changes.emplace_back(to_wide(name), to_wide(value));
    std::wstring environment = win::build_environment_block(current_environment(), changes);

    Handle in_read, in_write, out_read, out_write, err_read, err_write;
    if (auto r = make_pipe(in_read, in_write, true); !r) return r.error();
    if (auto r = make_pipe(out_read, out_write, false); !r) return r.error();
    if (auto r = make_pipe(err_read, err_write, false); !r) return r.error();
    if (lifetime::exiting()) return os_error(ERROR_OPERATION_ABORTED);

    // Both outputs drain on threads of their own. The readers start first:
    // if the child cannot be started, closing our write ends ends them.
    auto out_reader = std::make_shared<Reader>();
    auto err_reader = std::make_shared<Reader>();
    out_reader->pipe = std::exchange(out_read.h, nullptr);
    err_reader->pipe = std::exchange(err_read.h, nullptr);
    out_reader->limit = err_reader->limit = command.output_limit;
    Result<Thread> out_thread = spawn_thread(256 * 1024, [r = out_reader] { read_to_end(*r); });
    if (!out_thread) return out_thread.error();
    Result<Thread> err_thread = spawn_thread(256 * 1024, [r = err_reader] { read_to_end(*r); });
    if (!err_thread) {
        out_write.close();
        out_thread->join();
        return err_thread.error();
    }

    Result<PROCESS_INFORMATION> started =
        start(*application, *command_line, environment, in_read.h, out_write.h, err_write.h);
    // Our copies of the child's ends go; stdin closes as waiting begins.
    in_read.close();
    out_write.close();
    err_write.close();
    in_write.close();
    if (!started) {
        out_thread->join();
        err_thread->join();
        return started.error();
    }
    Handle process, thread;
    process.h = started->hProcess;
    thread.h = started->hThread;

    auto* group = new ChildGroup;
    group->job = make_job();
    if (group->job && !AssignProcessToJobObject(group->job, process.h)) {
        CloseHandle(group->job);
        group->job = nullptr;
    }
    DuplicateHandle(GetCurrentProcess(), process.h, GetCurrentProcess(), &group->process, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    if (!jobs::track(group)) jobs::end(group);
    ResumeThread(thread.h);

    ProcessOutput result;
    std::optional<Error> wait_error;
    DWORD limit = INFINITE;
    if (command.timeout) {
        limit = static_cast<DWORD>(std::min<long long>(command.timeout->count(), INFINITE - 1));
    }
    // The child's end, or an output past the limit, whichever comes first.
    HANDLE ends[3] = {process.h, out_reader->past, err_reader->past};
    DWORD waited = WaitForMultipleObjects(3, ends, FALSE, limit);
    if (waited == WAIT_OBJECT_0 + 1 || waited == WAIT_OBJECT_0 + 2) {
        // The whole job ends, as at the timeout.
        jobs::end(group);
        result.descendants_ended = group->job != nullptr;
        result.over_limit =
            waited == WAIT_OBJECT_0 + 1 ? OutputStream::Stdout : OutputStream::Stderr;
        waited = WaitForSingleObject(process.h, INFINITE);
    } else if (waited == WAIT_TIMEOUT) {
        // Still running at the limit: the whole job ends, then the child is
        // waited for as it goes.
        jobs::end(group);
        result.timed_out = true;
        result.descendants_ended = group->job != nullptr;
        waited = WaitForSingleObject(process.h, INFINITE);
    }
    if (waited == WAIT_FAILED) wait_error = last_error();
    // Once the child has exited, its outputs get the grace to close.
    HANDLE done[2] = {out_reader->done, err_reader->done};
    DWORD grace = lifetime::exiting() ? 0 : command.output_grace_ms;
    WaitForMultipleObjects(2, done, TRUE, grace);
    bool out_done = take(*out_reader, result.stdout_bytes);
    bool err_done = take(*err_reader, result.stderr_bytes);
    result.output_left_open = !out_done || !err_done;
    // An output that went past the limit as the child exited by itself.
    if (!result.over_limit && WaitForSingleObject(out_reader->past, 0) == WAIT_OBJECT_0) {
        result.over_limit = OutputStream::Stdout;
    } else if (!result.over_limit && WaitForSingleObject(err_reader->past, 0) == WAIT_OBJECT_0) {
        result.over_limit = OutputStream::Stderr;
    }
    if (out_done) out_thread->join();
    else out_thread->detach();
    if (err_done) err_thread->join();
    else err_thread->detach();
    jobs::child_done(group);
    if (wait_error) return *wait_error;
    DWORD code = 0;
    if (!GetExitCodeProcess(process.h, &code)) return last_error();
    result.exit_value = static_cast<uint32_t>(code);
    return result;
}

}  // namespace runner::platform
