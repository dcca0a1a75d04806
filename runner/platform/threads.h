// Threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "runner/result.h"

namespace runner::platform {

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

}  // namespace runner::platform
