// The Makefile's commands on a fresh clone: a bare `make` configures and
// builds the product, build/golden_vell and target/debug/vell, which then
// judges the tool it built.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using harness::Env;
using harness::Transcript;

// What the surroundings could pass to make (a make running the self-tests
// passes its own flags; BUILD and CMAKE_FLAGS are the Makefile's settings).
const std::vector<std::string> kMakeVariables = {"MAKEFLAGS", "MAKELEVEL", "MFLAGS",
                                                 "MAKEOVERRIDES", "BUILD", "CMAKE_FLAGS"};

TEST(Make, ABareMakeBuildsTheProduct) {
    const fs::path clone = fs::path(GV_BUILD_DIR) / "bare-make";
    fs::remove_all(clone);
    harness::copy_source_tree(clone.string());
    Transcript made = harness::run("/bin/sh", {"-c", "exec make"}, Env{{}, kMakeVariables},
                                   clone.string());
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_TRUE(fs::is_regular_file(clone / "target/debug/vell"));
    // The product alone: no self-test was configured.
    EXPECT_FALSE(fs::exists(clone / "build/selftest"));
    // Its suite, run against the clone's own root and tool, passes.
    fs::create_directories(clone / "tmp");
    Transcript run = harness::run((clone / "build/golden_vell").string(), {"--test-threads", "1"},
                                  Env{{{"TMPDIR", (clone / "tmp").string()}}, {}});
    EXPECT_EQ(harness::mask(run.out, harness::finish_times),
              harness::all_passed(harness::golden_tests()));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    if (!HasFailure()) fs::remove_all(clone);
}

}  // namespace
