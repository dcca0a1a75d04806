/*
 * Keeps no state but the base path, so each query reads the disk afresh. The leak check takes
 * process ids from file names in pids() and must run before the destructor, which deletes those
 * notes with the tree.
 */
#include "scratch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>

namespace harness {

namespace fs = std::filesystem;

Scratch::Scratch(const std::string& name) : base(fs::path(GV_BUILD_DIR) / "scratch" / name) {
    fs::remove_all(base);
    fs::create_directories(tmp());
    fs::create_directories(pids());
}

Scratch::~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(base, ignored);
}

fs::path Scratch::script(const std::string& name, const std::string& body) const {
    fs::path p = base / name;
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before anyone can run it.
    std::ofstream(p) << "#!/bin/bash\n" << body;
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

std::vector<std::string> Scratch::names(const fs::path& dir) const {
    std::vector<std::string> list;
    for (const auto& e : fs::directory_iterator(dir)) list.push_back(e.path().filename());
    std::sort(list.begin(), list.end());
    return list;
}

std::size_t Scratch::count(const fs::path& dir) const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

std::vector<std::string> Scratch::left_running() const {
    auto left = [&] {
        std::vector<std::string> there;
        for (const std::string& pid : names(pids())) {
            // Signal 0 only probes. A failure other than ESRCH, such as EPERM, still means the
            // process exists.
            if (::kill(std::stoi(pid), 0) == 0 || errno != ESRCH) there.push_back(pid);
        }
        return there;
    };
    eventually([&] { return left().empty(); }, std::chrono::seconds(5));
    std::vector<std::string> found = left();
    for (const std::string& pid : found) ::kill(std::stoi(pid), SIGKILL);
    return found;
}

}  // namespace harness
