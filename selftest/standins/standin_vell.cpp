// A stand-in for the tool, driven by environment variables, to play the
// faults the golden suite must catch. Unset variables mean "do nothing".
//   STANDIN_STDOUT / STANDIN_STDERR  text to write (\n, \r, \t, \\ and \xNN unescaped)
//   STANDIN_EXIT                     exit value (decimal, may exceed 255 where the system allows)
//   STANDIN_READY                    create $HOME/.kiv/vellery/<last argument>/ready; "folder":
//                                    only the folder, without the file
//   STANDIN_READY_ID                 use this id instead of the last argument
//   STANDIN_ECHO                     write the arguments and VELL/LIVE/HOME/KIV_HOME to stdout
//   STANDIN_BIG                      write this many bytes to both streams, interleaved
//   STANDIN_STDIN                    read stdin to its end and report the byte count on stderr
//   STANDIN_SLEEP_MS                 sleep before exiting
//   STANDIN_KILL                     end by a signal: SIGKILL, or SIGSEGV for "SEGV"
//                                    (POSIX) / abort; on Windows "SEGV" is an access
//                                    violation left unhandled
//   STANDIN_EXIT_IF                  "word=code": exit with code when the first argument is word
//   STANDIN_LEAK_MS                  leave a process behind that holds both outputs this long
//   STANDIN_LATE_STDOUT              text that process writes to stdout at the end of that time
//   STANDIN_DETACH_BEAT              start a process that leaves the tool's reach as far as it
//                                    can (POSIX: setsid and a second fork; Windows: detached,
//                                    breaking away from the job where allowed) and appends a
//                                    byte to this file every 20 ms for 30 s
//   STANDIN_PID_DIR                  write a file named after each process id (its own, the
//                                    left-behind one) into this directory
//   STANDIN_FOREVER                  "stdout" or "stderr": after the texts (and the process
//                                    left behind), write
//                                    numbered lines ("line 1\n", "line 2\n", ...) to that
//                                    stream for ever
//   STANDIN_ENV_OF                   for each name of this comma-separated list, write
//                                    "NAME=value" (or "NAME unset") to stderr
//   STANDIN_DEEP                     build this many nested folders "d" in $HOME, one step at a
//                                    time (POSIX: mkdir and chdir, never a long path)
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#ifdef _WIN32
#include "runner/platform/windows/win.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < s.size() + 1) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

// What the process left behind writes before it ends.
void write_late_output() {
    std::string late = unescape(env("STANDIN_LATE_STDOUT"));
    std::fwrite(late.data(), 1, late.size(), stdout);
    std::fflush(stdout);
}

void note_pid(long pid) {
    if (std::string dir = env("STANDIN_PID_DIR"); !dir.empty()) {
        std::ofstream(std::filesystem::path(dir) / std::to_string(pid)) << pid << "\n";
    }
}

long own_pid() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

// A process that inherits both outputs and sleeps on after we exit.
void leave_process_behind(const char* self, const std::string& ms) {
#ifdef _WIN32
    SetEnvironmentVariableA("STANDIN_LEAK_CHILD", ms.c_str());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    std::string cmd = std::string("\"") + self + "\"";
    if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                       &pi)) {
        note_pid(static_cast<long>(pi.dwProcessId));
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
#else
    (void)self;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(ms)));
        write_late_output();
        std::_Exit(0);
    }
    if (pid > 0) note_pid(pid);
#endif
}

}  // namespace

// The detached process: a byte every 20 ms, so that whether it still runs
// shows from outside (the file grows).
int beat(const std::string& file) {
    for (int i = 0; i < 1500; ++i) {
        std::ofstream(file, std::ios::app) << 'x';
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

void detach_beating(const char* self, const std::string& file) {
#ifdef _WIN32
    SetEnvironmentVariableA("STANDIN_BEAT_CHILD", file.c_str());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string cmd = std::string("\"") + self + "\"";
    const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE,
                       flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &si, &pi) ||
        CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                       &si, &pi)) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
#else
    (void)self;
    std::fflush(nullptr);
    pid_t first = ::fork();
    if (first == 0) {
        ::setsid();
        if (::fork() == 0) std::_Exit(beat(file));
        std::_Exit(0);
    }
    if (first > 0) ::waitpid(first, nullptr, 0);
#endif
}

int main(int argc, char** argv) {
    if (std::string file = env("STANDIN_BEAT_CHILD"); !file.empty()) return beat(file);
    if (std::string file = env("STANDIN_DETACH_BEAT"); !file.empty()) detach_beating(argv[0], file);
    if (std::string ms = env("STANDIN_LEAK_CHILD"); !ms.empty()) {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(ms)));
        write_late_output();
        return 0;
    }
    note_pid(own_pid());
#ifdef _WIN32
    // Bytes as written: no "\r\n" for "\n" on the way out, nor back on the way in.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (!env("STANDIN_STDIN").empty()) {
        std::string in((std::istreambuf_iterator<char>(std::cin)),
                       std::istreambuf_iterator<char>());
        std::fprintf(stderr, "stdin bytes: %zu\n", in.size());
    }
    if (!env("STANDIN_ECHO").empty()) {
        for (int i = 1; i < argc; ++i) std::printf("arg: %s\n", argv[i]);
        for (const char* v : {"VELL", "LIVE", "HOME", "USERPROFILE", "KIV_HOME"}) {
            std::printf("%s=%s\n", v, env(v).c_str());
        }
    }
    if (std::string names = env("STANDIN_ENV_OF"); !names.empty()) {
        for (size_t at = 0; at <= names.size();) {
            size_t end = std::min(names.find(',', at), names.size());
            std::string name = names.substr(at, end - at);
            const char* value = std::getenv(name.c_str());
            std::fprintf(stderr, value ? "%s=%s\n" : "%s unset\n", name.c_str(), value);
            at = end + 1;
        }
    }
#ifndef _WIN32
    if (std::string n = env("STANDIN_DEEP"); !n.empty()) {
        if (::chdir(env("HOME").c_str()) != 0) return 90;
        for (long i = 0; i < std::stol(n); ++i) {
            if (::mkdir("d", 0700) != 0 || ::chdir("d") != 0) return 91;
        }
    }
#endif
    if (std::string n = env("STANDIN_BIG"); !n.empty()) {
        size_t total = std::stoul(n);
        std::string chunk(4096, 'o'), echunk(4096, 'e');
        for (size_t done = 0; done < total; done += chunk.size()) {
            size_t k = std::min(chunk.size(), total - done);
            std::fwrite(chunk.data(), 1, k, stdout);
            std::fwrite(echunk.data(), 1, k, stderr);
        }
    }
    std::string out = unescape(env("STANDIN_STDOUT"));
    std::string err = unescape(env("STANDIN_STDERR"));
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stderr);
    if (std::string ready = env("STANDIN_READY"); !ready.empty() && argc > 1) {
        std::string id = env("STANDIN_READY_ID").empty() ? argv[argc - 1] : env("STANDIN_READY_ID");
        std::filesystem::path dir = std::filesystem::path(env("HOME")) / ".kiv" / "vellery" / id;
        std::filesystem::create_directories(dir);
        if (ready != "folder") std::ofstream(dir / "ready") << "online\n";
    }
    if (std::string ms = env("STANDIN_LEAK_MS"); !ms.empty()) leave_process_behind(argv[0], ms);
    if (std::string stream = env("STANDIN_FOREVER"); !stream.empty()) {
        FILE* to = stream == "stderr" ? stderr : stdout;
        for (unsigned long long n = 1;; ++n) {
            if (std::fprintf(to, "line %llu\n", n) < 0) return 3;
        }
    }
    if (std::string ms = env("STANDIN_SLEEP_MS"); !ms.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(ms)));
    }
    if (std::string kill = env("STANDIN_KILL"); !kill.empty()) {
#ifdef SIGKILL
        if (kill == "SEGV") {
            rlimit none{0, 0};  // no core file left behind
            ::setrlimit(RLIMIT_CORE, &none);
            std::signal(SIGSEGV, SIG_DFL);
            std::raise(SIGSEGV);
        }
        std::raise(SIGKILL);
#else
        if (kill == "SEGV") {
            // Unhandled, without the system's crash dialog or debugger: the
            // process ends with the exception's status as its exit value.
            SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
            SetUnhandledExceptionFilter(
                [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
            *static_cast<volatile int*>(nullptr) = 1;
        }
#endif
        std::abort();
    }
    if (std::string rule = env("STANDIN_EXIT_IF"); argc > 1 && !rule.empty()) {
        size_t eq = rule.find('=');
        if (rule.substr(0, eq) == argv[1]) return static_cast<int>(std::stoll(rule.substr(eq + 1)));
    }
    if (std::string code = env("STANDIN_EXIT"); !code.empty()) {
        return static_cast<int>(std::stoll(code));
    }
    return 0;
}
