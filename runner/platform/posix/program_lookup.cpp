// Where run_process finds the program it starts (posix_spawnp: a name with
// a '/' as it is, else the first match in the directories of PATH), and
// what can be seen of that file when the start failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "runner/platform/os_error.h"
#include "runner/platform/process.h"
#include "runner/platform/program_lookup.h"

namespace runner::platform {
namespace {

std::string absolute(const std::string& path) {
    if (path.starts_with('/')) return path;
    std::string dir(4096, '\0');
    if (!::getcwd(dir.data(), dir.size())) return path;
    dir.resize(dir.find('\0'));
    return dir + "/" + path;
}

// The interpreter a "#!" line names; empty when the file has none.
std::string interpreter(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char head[256];
    ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    std::string_view text(head, n > 0 ? static_cast<size_t>(n) : 0);
    if (!text.starts_with("#!")) return "";
    text.remove_prefix(2);
    text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    return std::string(text.substr(0, text.find_first_of(" \t\n")));
}

std::string problem_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        switch (errno) {
            case ENOENT: return "no file at that path";
            case ENOTDIR: return "a part of the path before the name is not a directory";
            case EACCES: return "a directory on the way cannot be searched";
            default: return "it cannot be looked at: " + os_error(errno).message;
        }
    }
    if (S_ISDIR(info.st_mode)) return "it is a directory";
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    if (::access(path.c_str(), X_OK) != 0) return "it is not executable";
    std::string shell = interpreter(path);
    if (!shell.empty() && ::access(shell.c_str(), X_OK) != 0) {
        return "its #! line names " + shell + ", which cannot be started";
    }
    return "";
}

}  // namespace

std::optional<std::string> native_command_line(const Command&) { return std::nullopt; }

ProgramLookup look_up_program(const std::string& program) {
    ProgramLookup lookup;
    if (program.empty()) {
        lookup.problem = "the program name is empty";
        return lookup;
    }
    if (program.find('/') != std::string::npos) {
        lookup.path = absolute(program);
        lookup.problem = problem_of(lookup.path);
        return lookup;
    }
    lookup.searched = true;
    // Without PATH, the C library searches its default path.
    const char* path = std::getenv("PATH");
    lookup.search_path = path ? path : "/bin:/usr/bin";
    for (size_t at = 0; at <= lookup.search_path.size();) {
        size_t end = lookup.search_path.find(':', at);
        if (end == std::string::npos) end = lookup.search_path.size();
        std::string dir = lookup.search_path.substr(at, end - at);
        std::string candidate = absolute((dir.empty() ? "." : dir) + "/" + program);
        // The search passes over files it may not start: the first one it
        // may start is the one tried, else the first of that name.
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0) {
            bool startable = S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
            if (lookup.path.empty() || startable) lookup.path = candidate;
            if (startable) break;
        }
        at = end + 1;
    }
    lookup.problem = lookup.path.empty() ? "no directory of PATH holds a file of that name"
                                         : problem_of(lookup.path);
    return lookup;
}

}  // namespace runner::platform
