// Where descriptions are looked for: candidate directories in order, the
// first-character and hexadecimal subdirectories, the first existing file.
#include <gtest/gtest.h>

#include <filesystem>

#include "runner/platform/files.h"
#include "runner/platform/temp_dir.h"
#include "runner/terminal/terminfo_search.h"

namespace runner {
namespace {

using Dirs = std::vector<std::string>;

TEST(TerminfoSearch, CandidateDirectoriesInOrder) {
    const Dirs defaults = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                           "/boot/system/data/terminfo"};
    // The home directory's own database goes before the system directories.
    Dirs with_home = defaults;
    with_home.insert(with_home.begin(), platform::join_path("/h", ".terminfo"));
    // The three values are TERMINFO, the TERMINFO_DIRS list and the home directory. "/a::/b"
    // splits into "/a", "" and "/b", and the empty part stands for /usr/share/terminfo. A list
    // that is set, even to "", replaces home and the defaults; "" is one empty part and gives just
    // the shared directory.
    const std::vector<std::pair<TerminfoLocations, Dirs>> cases = {
        {{"/t", "/a::/b", "/h"}, {"/t", "/a", "/usr/share/terminfo", "/b"}},
        {{std::nullopt, "/a:", "/h"}, {"/a", "/usr/share/terminfo"}},
        {{std::nullopt, "", std::nullopt}, {"/usr/share/terminfo"}},
        {{std::nullopt, std::nullopt, "/h"}, with_home},
        {{std::nullopt, std::nullopt, std::nullopt}, defaults},
        {{"/t", std::nullopt, std::nullopt},
         [&] {
             // TERMINFO alone is put before the defaults and does not replace them.
             Dirs d = defaults;
             d.insert(d.begin(), "/t");
             return d;
         }()},
    };
    for (const auto& [locations, expected] : cases) {
        EXPECT_EQ(terminfo_directories(locations), expected);
    }
}

class SearchTree : public ::testing::Test {
protected:
    void SetUp() override {
        Result<platform::TempDir> dir = platform::TempDir::create();
        ASSERT_TRUE(dir.ok());
        // The directory is moved into the member only after its creation is known to have
        // succeeded.
        scratch_.emplace(std::move(*dir));
    }

    // <scratch>/<relative> written with the platform's separator.
    std::string native(std::string relative) {
        // Results are compared as strings, so the expected paths need the same separator that the
        // search produces.
        for (char& c : relative) {
            if (c == '/') c = platform::path_separator();
        }
        return platform::join_path(scratch_->path(), relative);
    }
    // Creates the file (the search only asks whether it exists).
    std::string file(const std::string& relative) {
        std::string path = native(relative);
        // The parent is everything before the last separator: "a/g/gv-both" needs "a/g" to exist
        // before the file can be written.
        EXPECT_TRUE(
            platform::create_dir_all(path.substr(0, path.find_last_of(platform::path_separator())))
                .ok());
        EXPECT_TRUE(platform::write_file(path, "x").ok());
        return path;
    }
    std::string dir(const std::string& relative) {
        std::string path = native(relative);
        EXPECT_TRUE(platform::create_dir_all(path).ok());
        return path;
    }

    // Empty until SetUp fills it; native(), and through it file() and dir(), dereference it
    // without a check.
    std::optional<platform::TempDir> scratch_;
};

TEST_F(SearchTree, FirstExistingFileWins) {
    // "empty" exists without any entry, while "missing" below is never created. The search has to
    // pass over both.
    const std::string a = dir("a"), b = dir("b"), empty = dir("empty");
    const std::string missing = platform::join_path(scratch_->path(), "missing");
    const std::string a_both = file("a/g/gv-both"), b_both = file("b/g/gv-both");
    const std::string a_letter = file("a/g/gv-letter");
    // 67 is the hexadecimal code of 'g'. This copy has to lose to the one under the letter, so its
    // path is not kept.
    file("a/67/gv-letter");
    const std::string a_hex = file("a/67/gv-hex");
    // One directory has the name under its hexadecimal form and the other under the letter. Both
    // forms are tried in one directory before the next, so the order of the list decides which
    // file wins.
    const std::string b_letter_late = file("b/g/gv-late"), a_hex_early = file("a/67/gv-late");
    const std::string b_only = file("b/g/gv-b");

    struct Case {
        const char* term;
        TerminfoLocations locations;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"gv-both", {a, b, std::nullopt}, a_both},                 // TERMINFO first
        {"gv-letter", {a, std::nullopt, std::nullopt}, a_letter},  // letter before hex
        {"gv-hex", {a, std::nullopt, std::nullopt}, a_hex},
        {"gv-none", {a, b, std::nullopt}, std::nullopt},
        {"", {a, b, std::nullopt}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_terminfo_file(c.term, c.locations), c.expected) << c.term;
    }
#ifdef _WIN32
    GTEST_SKIP() << "TERMINFO_DIRS is split at ':', which a drive letter holds too";
#endif
    // The lists name b before a where possible, so a search that ignored the given order would
    // return the wrong file.
    const std::vector<Case> lists = {
        {"gv-both", {missing, b + ":" + a, std::nullopt}, b_both},  // then the list in order
        {"gv-both", {empty, a, std::nullopt}, a_both},              // a directory without it
        {"gv-b", {a, missing, std::nullopt}, std::nullopt},
        {"gv-late",
         {std::nullopt, a + ":" + b, std::nullopt},
         a_hex_early},  // directory order first
        {"gv-late", {std::nullopt, b + ":" + a, std::nullopt}, b_letter_late},
    };
    for (const Case& c : lists) {
        EXPECT_EQ(find_terminfo_file(c.term, c.locations), c.expected) << c.term;
    }
}

TEST_F(SearchTree, HomeDirectoryComesBeforeTheSystemOnes) {
    const std::string home = dir("home");
    const std::string in_home = file("home/.terminfo/g/gv-home");
    EXPECT_EQ(find_terminfo_file("gv-home", {std::nullopt, std::nullopt, home}), in_home);
    // The same name without a home directory is not found, so the hit above came from there.
    EXPECT_EQ(find_terminfo_file("gv-home", {std::nullopt, std::nullopt, std::nullopt}),
              std::nullopt);
    // A list in TERMINFO_DIRS replaces the home and system directories.
    EXPECT_EQ(find_terminfo_file("gv-home", {std::nullopt, dir("other"), home}), std::nullopt);
}

TEST_F(SearchTree, SystemDirectoriesServeWhenNothingIsSet) {
#ifdef _WIN32
    GTEST_SKIP() << "no system terminfo directories";
#endif
    std::optional<std::string> xterm =
        find_terminfo_file("xterm", {std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(xterm);
    // Which of the three directories holds the entry depends on the system, so any of them is
    // accepted.
    EXPECT_TRUE(*xterm == "/etc/terminfo/x/xterm" || *xterm == "/lib/terminfo/x/xterm" ||
                *xterm == "/usr/share/terminfo/x/xterm")
        << *xterm;
    // A list naming only a directory without entries hides the system ones, even though xterm was
    // just found there.
    EXPECT_EQ(find_terminfo_file("xterm", {std::nullopt, dir("other"), std::nullopt}),
              std::nullopt);
}

// The first entry stored under <dir>/<its first character>/, if any.
std::optional<std::string> some_entry_in(const std::string& dir) {
    // With an error_code the iterator does not throw when the directory cannot be opened; it
    // equals end and the function returns nullopt.
    std::error_code error;
    for (const auto& sub : std::filesystem::directory_iterator(dir, error)) {
        // Longer names are skipped, which leaves out the two-digit hexadecimal subdirectories,
        // since the caller builds its path from the first character.
        if (!sub.is_directory(error) || sub.path().filename().string().size() != 1) continue;
        for (const auto& entry : std::filesystem::directory_iterator(sub.path(), error)) {
            std::string name = entry.path().filename().string();
            if (name.compare(0, 1, sub.path().filename().string()) == 0) return name;
        }
    }
    return std::nullopt;
}

TEST_F(SearchTree, EmptyListEntryStandsForTheSharedDirectory) {
#ifdef _WIN32
    GTEST_SKIP() << "no system terminfo directories";
#endif
    const std::string shared = "/usr/share/terminfo";
    // Installed entries differ between machines, so any one that is present will do.
    std::optional<std::string> name = some_entry_in(shared);
    if (!name) GTEST_SKIP() << "no description installed under " << shared << " on this machine";
    const std::string expected = shared + "/" + name->substr(0, 1) + "/" + *name;
    // The trailing colon adds an empty part after "other", and the leading colon below adds one
    // before it. Without a colon the last check finds nothing.
    EXPECT_EQ(find_terminfo_file(*name, {std::nullopt, dir("other") + ":", std::nullopt}),
              expected);
    EXPECT_EQ(find_terminfo_file(*name, {std::nullopt, ":" + dir("other"), std::nullopt}),
              expected);
    EXPECT_EQ(find_terminfo_file(*name, {std::nullopt, dir("other"), std::nullopt}), std::nullopt);
}

TEST_F(SearchTree, NonAsciiFirstCharacter) {
    const std::string a = dir("a");
    // "é" is U+00E9: subdirectory "é", then "e9".
    const std::string hex = file("a/e9/\xc3\xa9-term");
    EXPECT_EQ(find_terminfo_file("\xc3\xa9-term", {a, std::nullopt, std::nullopt}), hex);
    // Created only after the first lookup, which needed the hexadecimal file to be the sole match.
    // From here on both exist and the character's own subdirectory wins.
    const std::string letter = file("a/\xc3\xa9/\xc3\xa9-term");
    EXPECT_EQ(find_terminfo_file("\xc3\xa9-term", {a, std::nullopt, std::nullopt}), letter);
}

}  // namespace
}  // namespace runner
