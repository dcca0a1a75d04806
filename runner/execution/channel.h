// The channel through which test threads hand their results to the main
// thread: a blocking receive and a receive with a deadline, no polling. A
// sender's place is reserved before it runs, so that sending allocates
// nothing and cannot fail: a receiver never waits for a value lost that way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>

namespace runner {

template <class T>
class Channel {
public:
    // Room for one value, made where allocating may still fail.
    class Slot {
        friend class Channel;
        std::list<T> node_ = std::list<T>(1);
    };

    Slot reserve() { return Slot{}; }

    // The value moves into the reserved node, which joins the queue.
    void send(Slot& slot, T value) noexcept {
        slot.node_.front() = std::move(value);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.splice(items_.end(), slot.node_);
        }
        ready_.notify_one();
    }

    void send(T value) {
        Slot slot = reserve();
        send(slot, std::move(value));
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
    std::list<T> items_;
};

}  // namespace runner
