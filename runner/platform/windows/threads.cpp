#include "runner/platform/windows/win.h"

#include "runner/platform/os_error.h"
#include "runner/platform/threads.h"

namespace runner::platform {

struct Thread::State {
    HANDLE handle = nullptr;
    std::function<void()> body;
};

namespace {
DWORD WINAPI thread_main(void* arg) {
    static_cast<Thread::State*>(arg)->body();
    return 0;
}

}  // namespace

uint64_t current_thread_id() { return GetCurrentThreadId(); }

unsigned logical_processors() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

Thread::Thread(Thread&& other) noexcept = default;
Thread& Thread::operator=(Thread&& other) noexcept = default;

Thread::~Thread() { detach(); }

void Thread::join() {
    if (!state_) return;
    WaitForSingleObject(state_->handle, INFINITE);
    CloseHandle(state_->handle);
    state_.reset();
}

void Thread::detach() {
    if (!state_) return;
    // The running thread still reads its body: the state stays alive until
    // the process ends (the same as an unjoined thread elsewhere).
    CloseHandle(state_->handle);
    state_->handle = nullptr;
    state_.release();
}

Result<Thread> spawn_thread(std::size_t stack_size, std::function<void()> body) {
    auto state = std::make_unique<Thread::State>();
    state->body = std::move(body);
    // The size is the reservation, not the first commit: large stacks cost
    // address space only.
    HANDLE h = CreateThread(nullptr, stack_size, thread_main, state.get(),
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) {
        DWORD code = GetLastError();
        Error e = os_error(static_cast<int>(code));
        // Too many threads at this moment: a later attempt may succeed.
        if (code == ERROR_MAX_THRDS_REACHED) e.kind = ErrorKind::WouldBlock;
        return e;
    }
    state->handle = h;
    Thread t;
    t.state_ = std::move(state);
    return t;
}

}  // namespace runner::platform
