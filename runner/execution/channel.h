// The channel through which test threads hand their results to the main
// thread: a blocking receive and a receive with a deadline, no polling.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace runner {

template <class T>
class Channel {
public:
    void send(T value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(std::move(value));
        }
        ready_.notify_one();
    }

    T recv() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty(); });
        return pop();
    }

    // nullopt when the deadline passed with nothing received.
    std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [&] { return !items_.empty(); }))
            return std::nullopt;
        return pop();
    }

private:
    T pop() {
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
};

}  // namespace runner
