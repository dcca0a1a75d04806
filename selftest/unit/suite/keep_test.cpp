// Kept homes: the lines that replay a home's tool runs, read back by bash.
#include <gtest/gtest.h>

#include <filesystem>

#include "runner/platform/files.h"
#include "runner/platform/process.h"
#include "tests/golden_keep.h"

namespace {

namespace fs = std::filesystem;
using golden::ToolCommand;

// Pasted into bash elsewhere, the lines go into the home and run each
// command with its words and variables byte for byte, whatever they hold
// (spaces, quotes, control characters, bytes outside UTF-8, empty words).
TEST(KeepHome, ReplayLinesRunTheCommandsInTheHomeAsTheyRan) {
    // Under Wine bash cannot start what a Windows path names (CONVENTIONS.md).
    if (runner::platform::path_separator() == '\\') GTEST_SKIP() << "bash on POSIX only";
    const fs::path home = fs::path(GV_BUILD_DIR) / "keep-replay" / "a b'c\td\xFF";
    fs::remove_all(home.parent_path());
    fs::create_directories(home);
    const std::string shown = "printf '%s|' \"$PWD\" \"$HOME\" \"$LIVE\" \"$KIV_HOME\" \"$@\"; echo";
    ToolCommand first{"/bin/sh", {"-c", shown, "sh", "it's", "a\nb", "bad\xFF", ""}, {}};
    first.env = {{"HOME", home.string()}, {"LIVE", "x y"}, {"KIV_HOME", "k"}};
    ToolCommand same = first;
    same.args.back() = "$(false)";
    ToolCommand other = first;
    other.env.back().second = "k'2";
    const std::vector<std::string> lines = golden::replay_lines(home.string(), {first, same, other});
    // Into the home, exported, run; exported again only where they change.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].rfind("cd ", 0), 0u);
    for (size_t i : {1, 4}) EXPECT_EQ(lines[i].rfind("export HOME=", 0), 0u) << lines[i];
    std::string script;
    for (const std::string& line : lines) script += line + "\n";
    runner::platform::Command bash{"bash", {"-c", script}, {}};
    runner::Result<runner::platform::ProcessOutput> out = runner::platform::run_process(bash);
    ASSERT_TRUE(out) << out.error().message;
    const std::string h = home.string();
    EXPECT_EQ(out->stdout_bytes, h + "|" + h + "|x y|k|it's|a\nb|bad\xFF||\n" +
                                     h + "|" + h + "|x y|k|it's|a\nb|bad\xFF|$(false)|\n" +
                                     h + "|" + h + "|x y|k'2|it's|a\nb|bad\xFF||\n");
    EXPECT_EQ(out->stderr_bytes, "");
    EXPECT_EQ(out->exit_value, 0u);
    fs::remove_all(home.parent_path());
}

}  // namespace
