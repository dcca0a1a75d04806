// A folder of its own per test, made afresh and removed at its end: the
// homes go to tmp/, the tools note their process ids in pids/ (one file
// each, named by the id), scripts and other files beside them.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace harness {

struct Scratch {
    std::filesystem::path base;  // <build folder>/scratch/<name>

    explicit Scratch(const std::string& name);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::filesystem::path tmp() const { return base / "tmp"; }
    std::filesystem::path pids() const { return base / "pids"; }
    // An executable bash script in base.
    std::filesystem::path script(const std::string& name, const std::string& body) const;
    // The names of a folder's entries, in byte order; how many there are.
    std::vector<std::string> names(const std::filesystem::path& dir) const;
    std::size_t count(const std::filesystem::path& dir) const;
    // The noted processes still there after a bounded wait (a killed process
    // may take a moment to be reaped; a zombie is still there). Each is then
    // killed, so that none outlives the test that found it.
    std::vector<std::string> left_running() const;
};

// Waits (bounded) for something that another process brings about.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace harness
