// A file put in place whole, whatever its path names, a removal that needs
// one descriptor at a time, temporary folders and the listing of a tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "runner/platform/files.h"
#include "runner/platform/remove_tree.h"
#include "runner/platform/replacing_file.h"
#include "runner/platform/temp_dir.h"
#include "runner/platform/tree_listing.h"

namespace {

namespace fs = std::filesystem;
using runner::platform::ReplacingFile;

std::string read(const std::string& path) {
    auto bytes = runner::platform::read_file(path);
    return bytes ? *bytes : "<" + runner::display(bytes.error()) + ">";
}

// The names in a folder, sorted.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> list;
    for (const auto& e : fs::directory_iterator(dir)) list.push_back(e.path().filename());
    std::sort(list.begin(), list.end());
    return list;
}

runner::Result<void> put(const std::string& path, std::string_view bytes) {
    auto file = ReplacingFile::open(path);
    if (!file) return file.error();
    if (auto w = file->write(bytes); !w) return w;
    return file->commit();
}

struct Scratch {
    runner::platform::TempDir dir = std::move(*runner::platform::TempDir::create());
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }
};

TEST(ReplacingFile, RegularFilesAndLinks) {
    Scratch s;
    // New, and replacing: the old mode is kept.
    ASSERT_TRUE(put(s.at("new"), "one").ok());
    EXPECT_EQ(read(s.at("new")), "one");
    ::chmod(s.at("new").c_str(), 0640);
    ASSERT_TRUE(put(s.at("new"), "two").ok());
    EXPECT_EQ(read(s.at("new")), "two");
    struct stat st;
    ASSERT_EQ(::stat(s.at("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A link (relative, through a second link) is followed: its target is
    // replaced, the links stay links.
    ASSERT_TRUE(fs::create_directory(s.at("sub")));
    ASSERT_TRUE(put(s.at("sub/target"), "old").ok());
    fs::create_symlink("sub/target", s.at("link1"));
    fs::create_symlink("link1", s.at("link2"));
    ASSERT_TRUE(put(s.at("link2"), "through").ok());
    EXPECT_EQ(read(s.at("sub/target")), "through");
    EXPECT_TRUE(fs::is_symlink(s.at("link1")));
    EXPECT_TRUE(fs::is_symlink(s.at("link2")));
    // A dangling link: its target is made.
    fs::create_symlink("sub/later", s.at("dangling"));
    ASSERT_TRUE(put(s.at("dangling"), "made").ok());
    EXPECT_TRUE(fs::is_symlink(s.at("dangling")));
    EXPECT_EQ(read(s.at("sub/later")), "made");
    // Nothing else was left anywhere.
    EXPECT_EQ(names(s.dir.path()),
              (std::vector<std::string>{"dangling", "link1", "link2", "new", "sub"}));
    EXPECT_EQ(names(s.at("sub")), (std::vector<std::string>{"later", "target"}));
}

TEST(ReplacingFile, UnfinishedOrRefusedLeavesTheOldFileAndNoTemporary) {
    Scratch s;
    ASSERT_TRUE(put(s.at("f"), "old").ok());
    {
        auto file = ReplacingFile::open(s.at("f"));
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(file->write("half").ok());
        EXPECT_EQ(names(s.dir.path()).size(), 2u);  // the file and its temporary
    }
    EXPECT_EQ(read(s.at("f")), "old");
    EXPECT_EQ(names(s.dir.path()), (std::vector<std::string>{"f"}));
    // A folder is refused at open, before anything is written.
    ASSERT_TRUE(fs::create_directory(s.at("d")));
    auto refused = ReplacingFile::open(s.at("d"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(runner::display(refused.error()), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(s.at("d")));
    // A folder that is not there: refused at open too.
    EXPECT_FALSE(ReplacingFile::open(s.at("none/f")).ok());
    EXPECT_EQ(names(s.dir.path()), (std::vector<std::string>{"d", "f"}));
}

// The open makes a missing file (as a plain writer's open does, at a
// dangling link's end too); one never put in place goes again, and only it.
TEST(ReplacingFile, AFileTheOpenMadeGoesWhenNeverPutInPlace) {
    Scratch s;
    fs::create_symlink("later", s.at("dangling"));
    for (const char* name : {"new", "dangling"}) {
        auto file = ReplacingFile::open(s.at(name));
        ASSERT_TRUE(file.ok()) << name;
        ASSERT_TRUE(file->write("half").ok());
    }
    EXPECT_EQ(names(s.dir.path()), (std::vector<std::string>{"dangling"}));
    EXPECT_TRUE(fs::is_symlink(s.at("dangling")));
    // Put in place, it stays; a file that was there before stays when abandoned.
    ASSERT_TRUE(put(s.at("dangling"), "whole").ok());
    EXPECT_EQ(read(s.at("later")), "whole");
    ASSERT_TRUE(ReplacingFile::open(s.at("later")).ok());
    EXPECT_EQ(read(s.at("later")), "whole");
    EXPECT_EQ(names(s.dir.path()), (std::vector<std::string>{"dangling", "later"}));
}

TEST(ReplacingFile, DevicesAndFifosAreWrittenAsTheyAre) {
    Scratch s;
    // /dev/null takes the bytes and stays a device.
    ASSERT_TRUE(put("/dev/null", "into the device").ok());
    struct stat st;
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // /dev/full is written into, so its error comes back.
    auto full = put("/dev/full", "x");
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(runner::display(full.error()), "No space left on device (os error 28)");
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // A FIFO with a reader gets the bytes and stays a FIFO.
    ASSERT_EQ(::mkfifo(s.at("fifo").c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] {
        int fd = ::open(s.at("fifo").c_str(), O_RDONLY);
        char buf[64];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, n);
        ::close(fd);
    });
    EXPECT_TRUE(put(s.at("fifo"), "through the pipe").ok());
    reader.join();
    EXPECT_EQ(got, "through the pipe");
    ASSERT_EQ(::lstat(s.at("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(names(s.dir.path()), (std::vector<std::string>{"fifo"}));
}

// A tree deeper than the descriptors the process may still open is removed
// whole (in a child process: the limit is the child's alone).
TEST(RemoveTree, NeedsOneDescriptorAtATime) {
    Scratch s;
    std::string path = s.at("deep");
    for (int i = 0; i < 40; ++i) {
        path += "/d";
        ASSERT_TRUE(runner::platform::create_dir_all(path).ok());
        ASSERT_TRUE(runner::platform::write_file(path + "/f", "x").ok());
    }
    pid_t child = ::fork();
    if (child == 0) {
        int highest = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            if (::fcntl(fd, F_GETFD) != -1) highest = fd;
        }
        rlimit limit{static_cast<rlim_t>(highest + 3), static_cast<rlim_t>(highest + 3)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        _exit(runner::platform::remove_tree(s.at("deep")).ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(s.at("deep")));
}

TEST(Files, ATreeIsListedSortedWithItsFoldersMarked) {
    auto dir = runner::platform::TempDir::create();
    ASSERT_TRUE(dir.ok());
    const std::string d = dir->path();
    EXPECT_EQ(runner::platform::list_tree(d + "/none", 10).error().kind,
              runner::ErrorKind::NotFound);
    EXPECT_TRUE(runner::platform::list_tree(d, 10)->entries.empty());
    ASSERT_TRUE(runner::platform::create_dir_all(d + "/b/c").ok());
    ASSERT_TRUE(runner::platform::write_file(d + "/b/c/f", "x").ok());
    ASSERT_TRUE(runner::platform::write_file(d + "/a", "x").ok());
    ASSERT_TRUE(runner::platform::write_file(d + "/b/e", "x").ok());
    std::filesystem::create_symlink(d + "/b", d + "/link");
    auto all = runner::platform::list_tree(d, 10);
    ASSERT_TRUE(all.ok());
    // The link is listed, not followed.
    EXPECT_EQ(all->entries, (std::vector<std::string>{"a", "b/", "b/c/", "b/c/f", "b/e", "link"}));
    EXPECT_EQ(all->more_entries, 0u);
    auto some = runner::platform::list_tree(d, 2);
    EXPECT_EQ(some->entries, (std::vector<std::string>{"a", "b/"}));
    EXPECT_EQ(some->more_entries, 4u);
}

TEST(Files, TempDirIsPrivateAndRemovedWithItsContents) {
    std::string path;
    {
        auto dir = runner::platform::TempDir::create();
        ASSERT_TRUE(dir.ok());
        path = dir->path();
        ASSERT_TRUE(runner::platform::create_dir_all(path + "/a/b/c").ok());
        ASSERT_TRUE(runner::platform::write_file(path + "/a/b/c/f", "x").ok());
        EXPECT_EQ(*runner::platform::read_file(path + "/a/b/c/f"), "x");
        EXPECT_TRUE(runner::platform::create_dir_all(path + "/a/b").ok());  // exists already
        auto other = runner::platform::TempDir::create();
        EXPECT_NE(other->path(), path);
    }
    EXPECT_FALSE(runner::platform::path_exists(path));
}

TEST(Files, ARelativeTemporaryDirectoryStillGivesAnAbsoluteHome) {
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", ".", 1);
    auto dir = runner::platform::TempDir::create();
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(dir->path()[0], '/') << dir->path();
    EXPECT_TRUE(runner::platform::is_directory(dir->path()));
}

}  // namespace
