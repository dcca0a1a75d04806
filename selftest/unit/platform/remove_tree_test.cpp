// remove_tree on trees no path can name whole, with links that lead out.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <climits>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "runner/platform/console.h"
#include "runner/platform/files.h"
#include "runner/platform/remove_tree.h"
#include "runner/platform/temp_dir.h"

namespace {

namespace platform = runner::platform;
using runner::Result;

// Makes name in dir and returns its descriptor (the caller's from then on).
int make_dir_at(int dir, const char* name) {
    EXPECT_EQ(::mkdirat(dir, name, 0700), 0) << name;
    int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name;
    return fd;
}

void write_at(int dir, const char* name) {
    int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
}

TEST(RemoveTree, ATreeDeeperThanAnyPathIsRemovedAndLinksOutOfItAreNotFollowed) {
    auto outside = platform::TempDir::create();
    ASSERT_TRUE(outside.ok());
    const std::string keep = outside->path() + "/keep";
    ASSERT_TRUE(platform::write_file(keep, "x").ok());
    auto home = platform::TempDir::create();
    ASSERT_TRUE(home.ok());
    const std::string top = home->path() + "/tree";
    // 2200 levels of "d" (4400 bytes of path below top, past PATH_MAX),
    // a file, a second folder and links out of the tree at every 500th.
    int fd = ::open(home->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int level = make_dir_at(fd, "tree");
    ::close(fd);
    constexpr int kDepth = 2200;
    static_assert(2 * kDepth > PATH_MAX);
    for (int i = 0; i < kDepth; ++i) {
        if (i % 500 == 0) {
            write_at(level, "file");
            ::close(make_dir_at(level, "side"));
            ASSERT_EQ(::symlinkat(outside->path().c_str(), level, "out"), 0);
            ASSERT_EQ(::symlinkat(keep.c_str(), level, "keep-link"), 0);
        }
        int next = make_dir_at(level, "d");
        ::close(level);
        level = next;
    }
    write_at(level, "bottom");
    ASSERT_EQ(::symlinkat(outside->path().c_str(), level, "out"), 0);
    ::close(level);

    // With two descriptors to spare, as many as it may hold at once.
    pid_t child = ::fork();
    if (child == 0) {
        int highest = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            if (::fcntl(fd, F_GETFD) != -1) highest = fd;
        }
        rlimit limit{static_cast<rlim_t>(highest + 3), static_cast<rlim_t>(highest + 3)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        Result<void> removed = platform::remove_tree(top);
        if (!removed) (void)platform::write_stderr(display(removed.error()) + "\n");
        _exit(removed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(platform::path_exists(top));
    // What the links named is still there, whole.
    EXPECT_EQ(*platform::read_file(keep), "x");
    // Removing what is gone is no error.
    EXPECT_TRUE(platform::remove_tree(top).ok());
}

}  // namespace
#endif
