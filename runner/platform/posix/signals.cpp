#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "runner/platform/console.h"
#include "runner/platform/exit.h"
#include "runner/platform/lifetime.h"
#include "runner/platform/signals.h"

namespace runner::platform {

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

const char* signal_name(int signal) {
    switch (signal) {
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        case SIGQUIT: return "SIGQUIT";
        case SIGILL: return "SIGILL";
        case SIGTRAP: return "SIGTRAP";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGKILL: return "SIGKILL";
        case SIGUSR1: return "SIGUSR1";
        case SIGSEGV: return "SIGSEGV";
        case SIGUSR2: return "SIGUSR2";
        case SIGPIPE: return "SIGPIPE";
        case SIGALRM: return "SIGALRM";
        case SIGTERM: return "SIGTERM";
        case SIGCHLD: return "SIGCHLD";
        case SIGCONT: return "SIGCONT";
        case SIGSTOP: return "SIGSTOP";
        case SIGTSTP: return "SIGTSTP";
        case SIGTTIN: return "SIGTTIN";
        case SIGTTOU: return "SIGTTOU";
        case SIGURG: return "SIGURG";
        case SIGXCPU: return "SIGXCPU";
        case SIGXFSZ: return "SIGXFSZ";
        case SIGVTALRM: return "SIGVTALRM";
        case SIGPROF: return "SIGPROF";
        case SIGWINCH: return "SIGWINCH";
        case SIGIO: return "SIGIO";
        case SIGSYS: return "SIGSYS";
        default: return "";
    }
}

namespace {

// A signal ignored when the runner started (nohup, a background job of a
// shell) stays ignored.
sigset_t interrupt_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&set, signal);
        }
    }
    return set;
}

// Waits on a thread of its own, so the end runs as ordinary code (locks,
// waits, writes) rather than inside a signal handler.
sigset_t g_watched;

void* watch(void*) {
    const sigset_t& set = g_watched;
    int signal = 0;
    while (::sigwait(&set, &signal) != 0) {
    }
    (void)write_stderr(std::string("error: interrupted by ") + signal_name(signal) + "\n");
    exit_process(128 + signal);
}

// Only async-signal-safe calls: one write of the message, then the exit.
void end_at_once(int signal) {
    char text[64] = "error: interrupted by ";
    std::size_t length = std::strlen(text);
    for (const char* name = signal_name(signal); *name && length < sizeof text - 2; ++name) {
        text[length++] = *name;
    }
    text[length++] = '\n';
    (void)!::write(2, text, length);
    lifetime::os_exit(128 + signal);  // _Exit: safe in a handler
}

}  // namespace

void exit_on_interrupt_without_cleanup() {
    const sigset_t set = interrupt_signals();
    struct sigaction action {};
    action.sa_handler = end_at_once;
    sigfillset(&action.sa_mask);  // one signal ends the process, not two
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        if (sigismember(&set, signal)) ::sigaction(signal, &action, nullptr);
    }
}

void exit_on_interrupt() {
    // Blocked here, before any other thread exists, so every thread
    // inherits the mask and only the watcher receives them. Children get
    // an empty mask back when they start.
    g_watched = interrupt_signals();
    const sigset_t& set = g_watched;
    if (sigisemptyset(&set) || ::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, 256 * 1024);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (::pthread_create(&thread, &attr, watch, nullptr) != 0) {
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // default handling then
    }
    ::pthread_attr_destroy(&attr);
}

}  // namespace runner::platform
