#include <cerrno>
#include <cstdint>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "runner/platform/os_error.h"
#include "runner/platform/threads.h"

namespace runner::platform {

struct Thread::State {
    pthread_t handle{};
    std::function<void()> body;
};

namespace {
void* thread_main(void* arg) {
    static_cast<Thread::State*>(arg)->body();
    return nullptr;
}
}  // namespace

uint64_t current_thread_id() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

// Asked once: the system reads it from a file each time.
unsigned logical_processors() {
    static const unsigned count = [] {
        long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        return n > 0 ? static_cast<unsigned>(n) : 0u;
    }();
    return count;
}

Thread::Thread(Thread&& other) noexcept = default;
Thread& Thread::operator=(Thread&& other) noexcept = default;

Thread::~Thread() {
    if (state_) ::pthread_detach(state_->handle), state_.release();
}

void Thread::join() {
    if (!state_) return;
    ::pthread_join(state_->handle, nullptr);
    state_.reset();
}

void Thread::detach() {
    if (!state_) return;
    ::pthread_detach(state_->handle);
    // The detached thread still reads its body; leave the state to it.
    state_.release();
}

Result<Thread> spawn_thread(std::size_t stack_size, std::function<void()> body) {
    auto state = std::make_unique<Thread::State>();
    state->body = std::move(body);
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    // Whole pages; a size too close to the top to round up stays as asked
    // (the system then refuses it and the default applies).
    long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0 && stack_size <= SIZE_MAX - static_cast<std::size_t>(page)) {
        stack_size = (stack_size + page - 1) / page * page;
    }
    if (stack_size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) stack_size = PTHREAD_STACK_MIN;
    ::pthread_attr_setstacksize(&attr, stack_size);
    int rc = ::pthread_create(&state->handle, &attr, thread_main, state.get());
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        Error e = os_error(rc);
        if (rc == EAGAIN) e.kind = ErrorKind::WouldBlock;
        return e;
    }
    Thread t;
    t.state_ = std::move(state);
    return t;
}

}  // namespace runner::platform
