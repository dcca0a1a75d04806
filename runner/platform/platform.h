// The one narrow interface to the operating system. Only runner/platform/
// knows which system it is on: posix/ and windows/ implement this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/result.h"

namespace runner::platform {

// ---- errors ----

// An operating-system error from its code (errno on POSIX, GetLastError on
// Windows): the kind it maps to and the system's own message.
Error os_error(int code);

// ---- process environment and arguments ----

// A variable's value as UTF-8; nullopt when unset or not valid Unicode.
std::optional<std::string> env_var(const char* name);
// A variable's value as the system holds it, whatever its encoding: the
// bytes on POSIX; on Windows the wide text as generalized UTF-8 (an unpaired
// surrogate kept as its own three bytes), which Command.program takes back
// unchanged. nullopt only when unset.
std::optional<std::string> env_var_os(const char* name);
// The names of every variable of the process environment, as env_var_os
// takes them, in the order the system holds them.
std::vector<std::string> env_names();
// The process arguments as UTF-8 text, program path first.
std::vector<std::string> process_args(int argc, char** argv);

// ---- ending the process ----

// The one way out of an early end: ends every process the tools started,
// removes every live temporary, then exits with status. Writes of other threads are dropped
// from the moment it starts; a second caller waits for the first to finish.
[[noreturn]] void exit_process(int status);
// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT (Windows: Ctrl-C, Ctrl-Break and
// closing the console) write "error: interrupted by <SIGNAME>" to standard
// error and end the process through exit_process with 128 + the signal
// number. Call it before starting any thread.
void exit_on_interrupt();
// The same end for a process that starts no child and makes no temporary
// directory (a listing): the message and the exit status come from a signal
// handler, with no watcher thread to start. Call it instead of the above.
void exit_on_interrupt_without_cleanup();
// The normal end, before main returns: claims the end of the process (a
// signal from now on changes nothing), ends whatever the tools left running. When another thread is already ending the process, it
// waits for that end instead and never returns.
void finish_process();
// The last step of a normal end, after finish_process, with the status main
// is about to return. On Windows the process ends here, at once: the C
// runtime's exit would run the thread library's exit-time clean-up, which
// waits without bound on a lock that test threads ending side by side can
// leave held. Elsewhere it returns, and main returns the status.
void end_after_finish(int status);
// A write to a closed pipe becomes an error value instead of ending the process.
void ignore_broken_pipe();

// ---- paths and files ----

char path_separator();            // '/' on POSIX, '\\' on Windows
const char* executable_suffix();  // "" on POSIX, ".exe" on Windows
// a + separator + b (b is appended as written, even when it holds '/').
std::string join_path(const std::string& a, const std::string& b);
// Display text of a path with backslashes turned into '/' (POSIX: unchanged),
// invalid UTF-8 replaced by U+FFFD.
std::string slash_text(const std::string& path);
std::optional<std::string> home_dir();

// The whole content of a regular file: anything else (a FIFO, a device, a
// directory) and a file above max_bytes are refused without being read.
Result<std::string> read_file(const std::string& path, uint64_t max_bytes = UINT64_MAX);
Result<void> write_file(const std::string& path, std::string_view bytes);
// Appends to the file, creating it when missing.
Result<void> append_file(const std::string& path, std::string_view bytes);
Result<void> create_dir_all(const std::string& path);
Result<void> remove_file(const std::string& path);
bool path_exists(const std::string& path);  // links followed
bool is_directory(const std::string& path);
// Everything below a directory, as paths relative to it with '/' between
// their parts and a '/' after each directory's name, sorted; at most
// max_entries of them (more_entries then counts the rest).
struct TreeListing {
    std::vector<std::string> entries;
    std::size_t more_entries = 0;
};
Result<TreeListing> list_tree(const std::string& dir, std::size_t max_entries);

// ---- temporaries: what the process must never leave behind ----

// A new, private, uniquely named directory in the system's temporary
// directory; removed with everything below it when the handle goes away.
// What cannot be removed is named on standard error.
class TempDir {
public:
    static Result<TempDir> create();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }
    // Leaves the directory in place: no longer this process's to remove, on
    // any way out. Refused (Interrupted) once the process is ending, when it
    // stays a temporary that the exit removes.
    Result<std::string> keep();

private:
    explicit TempDir(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// A file that takes the place of what a path names once it is whole. The
// path is opened once as a plain writer opens it (for writing, created when
// missing): the system resolves the links and refuses what that writer may
// not write (a read-only file, a running program, a folder, a link or FIFO
// its protections forbid), and open returns that refusal. A regular file is
// then replaced in one step, in the folder that open found (a link stays a
// link), by a temporary file written beside it: created exclusively under a
// name no one can guess, and removed on every way out until it is put in
// place, as is a file the open made. A FIFO (once it has a reader: one
// without a reader for a second is refused), a device, or this process's
// own standard output or error redirected to a file is written into as it is.
class ReplacingFile {
public:
    static Result<ReplacingFile> open(const std::string& path);
    ReplacingFile(ReplacingFile&&) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) noexcept;
    ~ReplacingFile();  // an unfinished file goes, the old one stays
    Result<void> write(std::string_view bytes);
    // Puts the file in place; afterwards nothing more can be written.
    Result<void> commit();
    struct State;

private:
    explicit ReplacingFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Removes every temporary still alive (only the files, when asked);
// exit_process calls it so that tests abandoned at exit leave nothing
// behind. A file not yet put in place then never is.
void remove_live_temporaries(bool files_only = false);
// Waits until no temporary directory is alive, or the bound has passed.
void wait_for_no_live_temp_dirs(std::chrono::milliseconds bound);
// Removes path with everything below it, however deep; links are removed,
// never followed. Holds at most two descriptors at a time and waits a
// moment for one when the process has none to spare. The error is the first
// thing that stayed.
Result<void> remove_tree(const std::string& path);

// ---- a test's processes ----

// Starts what owns the processes the tools start, before any thread: on
// Linux a keeper process for each of slots tests running at once, plus one
// for the run (keeper.h); elsewhere a job per tool run holds them and this
// does nothing.
void own_processes(unsigned slots);

// A test's hold on its processes, for as long as it runs on this thread:
// the tools run_process starts here are the test's, and when the hold goes,
// every process they started goes too, however it detached, renamed itself
// or rewrote its environment (a listener started by one tool lives until
// then). Nothing else is ever signalled.
class TestProcesses {
public:
    TestProcesses();
    ~TestProcesses();
    TestProcesses(const TestProcesses&) = delete;
    TestProcesses& operator=(const TestProcesses&) = delete;

    // What a thread the test starts takes on (with join), so that the
    // tools it runs are the test's too.
    static int current();
    static void join(int hold);

private:
    int slot_ = -1;
};

// ---- child processes ----

struct Command {
    std::string program;  // searched on PATH when it holds no separator
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // added or replaced
    // How long the outputs are still read after the child has exited, for
    // processes it left behind that hold them open.
    uint32_t output_grace_ms = 1000;
    // When set, a child still running this long after it started is ended
    // together with everything in its process group (job); none: no limit.
    std::optional<std::chrono::milliseconds> timeout = std::nullopt;
    // When set, an output (stdout or stderr) that goes past this many bytes
    // ends the child together with everything in its process group (job),
    // and only that many of its bytes are kept; none: no limit.
    std::optional<uint64_t> output_limit = std::nullopt;
};

enum class OutputStream { Stdout, Stderr };

struct ProcessOutput {
    // The exit value as the system reports it; none when the child was
    // ended by a signal.
    std::optional<uint32_t> exit_value;
    std::optional<int> signal;  // the signal that ended the child (POSIX)
    std::string stdout_bytes;
    std::string stderr_bytes;
    // The child exited but something it left behind still held its output
    // when the grace ran out: reading stopped there.
    bool output_left_open = false;
    // The child was still running when the timeout ran out and was ended
    // (on POSIX by SIGKILL, which `signal` then shows).
    bool timed_out = false;
    // The output that went past the command's output_limit first; the child
    // was then ended (on POSIX by SIGKILL, which `signal` then shows).
    std::optional<OutputStream> over_limit;
    // With timed_out or over_limit: every process the child started was ended with it,
    // not only those still in its process group.
    bool descendants_ended = false;
};

// Starts the program in a process group (job) of its own with all three
// streams piped (only the child's own pipe ends are inherited), closes stdin
// when waiting begins, drains both outputs concurrently, waits for the child
// (no longer than the command's timeout), and for its outputs no longer than
// the grace after it exited; with a timeout, the group is ended when it runs
// out, and with an output limit, as soon as an output goes past it. While
// exit_process runs, no child is started (Interrupted).
Result<ProcessOutput> run_process(const Command& command);
// "SIGSEGV" for 11 and so on; "" for a number without a name.
const char* signal_name(int signal);
// An exit value that reports an unhandled exception rather than a code the
// program chose: on Windows the system's error statuses (0xC0000000 to
// 0xDFFFFFFF, such as 0xC0000005), described as "0xC0000005
// (STATUS_ACCESS_VIOLATION)". nullopt for any other value, and always on
// POSIX, where such an end is a signal and leaves no exit value.
std::optional<std::string> exception_exit(uint32_t exit_value);

// The command line as the child receives it, when the system hands over one
// line rather than a list of arguments: on Windows the line CreateProcess
// gets. nullopt on POSIX, and when the command cannot be passed at all.
std::optional<std::string> native_command_line(const Command& command);

// How run_process finds the file it starts, to explain a start that failed.
struct ProgramLookup {
    // The full path of the file tried: the name itself, made absolute, when
    // it holds a separator; else the first match on PATH; empty when there
    // is none (or the name is empty).
    std::string path;
    bool searched = false;    // looked up in the directories of PATH
    std::string search_path;  // PATH as it was searched (when searched)
    // What is wrong with that file as far as can be seen from outside
    // ("no file at that path", "it is not executable"); empty when nothing is.
    std::string problem;
};
ProgramLookup look_up_program(const std::string& program);

// ---- threads ----

uint64_t current_thread_id();
unsigned logical_processors();  // 0 when unknown

class Thread {
public:
    Thread() = default;
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;
    ~Thread();
    bool joinable() const { return state_ != nullptr; }
    void join();
    void detach();
    struct State;

private:
    friend Result<Thread> spawn_thread(std::size_t, std::function<void()>);
    std::unique_ptr<State> state_;
};
// A thread with the given stack size running body. A refusal for a
// temporary resource limit has kind WouldBlock.
Result<Thread> spawn_thread(std::size_t stack_size, std::function<void()> body);

// ---- standard streams and console ----

// Unbuffered writes of the whole text to file descriptor 1 / 2 (or the
// standard handles on Windows).
Result<void> write_stdout(std::string_view bytes);
Result<void> write_stderr(std::string_view bytes);
bool stdout_is_terminal();
bool stderr_is_terminal();  // the same test for standard error

// ---- console colours ----

// Some systems colour their console through calls rather than escape
// sequences (Windows); POSIX has no such console, and there output without
// a terminal description is plain. Colours are numbered as terminfo numbers
// them: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan,
// 7 white, and 8-15 their bright forms.
struct ConsoleColors {
    uint8_t foreground = 7;
    uint8_t background = 0;
    bool operator==(const ConsoleColors&) const = default;
};
// Whether this system has such a console at all.
bool has_console_colors();
// The colours standard output's console shows now; nullopt when standard
// output is no such console (always on POSIX).
std::optional<ConsoleColors> console_colors();
// Sets the colours of what is written to standard output's console from now
// on; nothing happens when there is none.
void set_console_colors(ConsoleColors colors);

// Nanoseconds since 1970-01-01T00:00:00Z; nullopt when the clock is earlier.
std::optional<uint64_t> system_time_ns();

// A stack backtrace of the calling thread in our own layout.
std::string stack_backtrace(bool full);

}  // namespace runner::platform
