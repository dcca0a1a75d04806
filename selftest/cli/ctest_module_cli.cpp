// golden_vell_add_tests as another project uses it: a project of its own in a
// scratch folder registers the built golden_vell (an imported executable)
// and CTest runs the registered tests. Whole transcripts of ctest, with
// times, thread ids and the scratch path masked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using harness::Env;
using harness::Transcript;

const std::string kGolden = GV_GOLDEN_VELL;
const std::string kCMake = GV_CMAKE;
const std::string kCTest = GV_CTEST;

// CTest's own settings from the surroundings would change its transcript.
const std::vector<std::string> kCTestVariables = {
    "CTEST_OUTPUT_ON_FAILURE", "CTEST_PARALLEL_LEVEL", "CTEST_PROGRESS_OUTPUT",
    "CTEST_NO_TESTS_ACTION", "CTEST_INTERACTIVE_DEBUG_MODE", "GTEST_TOTAL_SHARDS",
    "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"};

std::string mask(const std::string& text, const fs::path& base) {
    return harness::mask(harness::mask(text, harness::Paths{.root = base.string()}),
                         harness::ctest_times | harness::thread_ids | harness::finish_times |
                             harness::suite_positions);
}

// A configured outside project whose imported golden_vell is `executable`.
struct Outside {
    fs::path base;

    Outside(const std::string& name, const std::string& executable)
        : base(fs::path(GV_BUILD_DIR) / "ctest_module" / name) {
        fs::remove_all(base);
        fs::create_directories(base / "src");
        std::ofstream(base / "src" / "CMakeLists.txt")
            << "cmake_minimum_required(VERSION 3.25)\n"
               "project(outside NONE)\n"
               "enable_testing()\n"
               "list(APPEND CMAKE_MODULE_PATH \"" GV_SOURCE_DIR "/cmake\")\n"
               "include(GoldenVellTests)\n"
               "add_executable(golden_vell IMPORTED)\n"
               "set_target_properties(golden_vell PROPERTIES IMPORTED_LOCATION \""
            << executable
            << "\")\n"
               "golden_vell_add_tests(TARGET golden_vell PREFIX gv.)\n";
        Transcript t = harness::run(kCMake, {"-S", (base / "src").string(), "-B",
                                             (base / "build").string()});
        configured = t.status == 0;
        configure_log = t.out + t.err;
    }

    fs::path script(const std::string& name, const std::string& body) const {
        fs::path p = base / name;
        std::ofstream(p) << "#!/bin/sh\n" << body;
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }

    Transcript ctest(const std::vector<std::string>& args, Env env) const {
        env.unset.insert(env.unset.end(), kCTestVariables.begin(), kCTestVariables.end());
        Transcript t = harness::run(kCTest, args, env, (base / "build").string());
        t.out = mask(t.out, base);
        t.err = mask(t.err, base);
        return t;
    }

    bool configured = false;
    std::string configure_log;
};

// The tests as the module registers them, "gv." before each listed name,
// numbered from 1 in the listing's order.
std::string registered(const std::string& name) { return "gv." + name; }
std::size_t number_of(const std::string& name) {
    const auto& tests = harness::golden_tests();
    return static_cast<std::size_t>(std::find(tests.begin(), tests.end(), name) - tests.begin()) + 1;
}

// CTest's progress lines, padded as CTest pads them: counts to the width of
// the total, test numbers to that of the highest number it runs, names with
// dots to four past the longest name it runs (at least 30).
struct Progress {
    std::vector<std::string> tests;  // the listed names this ctest run runs

    static std::string padded(const std::string& text, std::size_t width) {
        return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
    }
    static std::size_t width(std::size_t n) { return std::to_string(n).size(); }
    std::size_t number_width() const {
        std::size_t highest = 0;
        for (const std::string& name : tests) highest = std::max(highest, number_of(name));
        return width(highest);
    }
    std::size_t name_width() const {
        std::size_t longest = 30;
        for (const std::string& name : tests) longest = std::max(longest, registered(name).size());
        return longest;
    }
    std::string start(const std::string& name) const {
        return std::string(2 * width(tests.size()) + 2, ' ') + "Start " +
               padded(std::to_string(number_of(name)), number_width()) + ": " +
               registered(name) + "\n";
    }
    // `result` as CTest words it ("   Passed", "***Failed"), then the time.
    std::string end(std::size_t completed, const std::string& name,
                    const std::string& result) const {
        const std::size_t count_width = width(tests.size());
        std::string dotted = registered(name) + " ";
        dotted.resize(name_width() + 4, '.');
        return padded(std::to_string(completed), count_width) + "/" +
               padded(std::to_string(tests.size()), count_width) + " Test " +
               padded("#" + std::to_string(number_of(name)), number_width() + 1) + ": " + dotted +
               result + " T sec\n";
    }
};

// golden_setup failing in a ctest run of it alone, with --output-on-failure.
std::string setup_fails_with_exit7() {
    const Progress progress{{"golden_setup"}};
    return "Test project {root}/build\n" + progress.start("golden_setup") +
           progress.end(1, "golden_setup", "***Failed") + R"(
running 1 test
test golden_setup ... FAILED

failures:

---- golden_setup stdout ----

thread 'golden_setup' (TID) panicked at tests/golden_vell.cpp:<pos>:
assertion `left == right` failed: exit code mismatch for setup
  left: 7
 right: 0
note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace


failures:
    golden_setup

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; )" +
           harness::filtered_out(1) + R"( filtered out; finished in T



0% tests passed, 1 tests failed out of 1

Total Test time (real) = T sec

The following tests FAILED:
	)" + Progress::padded(std::to_string(number_of("golden_setup")), 3) +
           " - gv.golden_setup (Failed)\n";
}

const char* kCTestErrors = "Errors while running CTest\n";

// A shard split set around ctest must not filter a registered test out of
// its own run: with a tool that exits 7, golden_setup fails in every shard.
TEST(CTestModule, RegisteredTestIgnoresAmbientShards) {
    Outside project("shards", kGolden);
    ASSERT_TRUE(project.configured) << project.configure_log;
    fs::path exit7 = project.script("exit7", "exit 7\n");
    const std::vector<std::map<std::string, std::string>> shard_settings = {
        {},
        {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}},
        {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "0"}},
        {{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "2"}},
        {{"TEST_TOTAL_SHARDS", "9"},
         {"TEST_SHARD_INDEX", "8"},
         {"TEST_SHARD_STATUS_FILE", (project.base / "status").string()}},
    };
    for (const auto& shards : shard_settings) {
        Env env{shards, {}};
        env.set["VELL_BINARY"] = exit7.string();
        std::string label;
        for (const auto& [k, v] : shards) label += k + "=" + v + " ";
        Transcript t = project.ctest({"-R", "golden_setup", "--output-on-failure"}, env);
        EXPECT_EQ(t.out, setup_fails_with_exit7()) << label;
        EXPECT_EQ(t.err, kCTestErrors) << label;
        EXPECT_EQ(t.status, 8) << label;
    }
    EXPECT_FALSE(fs::exists(project.base / "status")) << "a registered test read the status file";
}

// The same shard split with the reference tool: every test runs and passes.
TEST(CTestModule, EveryTestPassesUnderShards) {
    Outside project("pass", kGolden);
    ASSERT_TRUE(project.configured) << project.configure_log;
    Transcript t = project.ctest({}, Env{{{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}},
                                         {}});
    const auto& tests = harness::golden_tests();
    const Progress progress{tests};
    std::string expected = "Test project {root}/build\n";
    for (std::size_t i = 0; i < tests.size(); ++i) {
        expected += progress.start(tests[i]) + progress.end(i + 1, tests[i], "   Passed");
    }
    expected += "\n100% tests passed, 0 tests failed out of " + std::to_string(tests.size()) +
                "\n\nTotal Test time (real) = T sec\n";
    EXPECT_EQ(t.out, expected);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
}

// ---------------------------------------------------------------- outside

// ctest -N of an outside project configured but not built yet.
const std::string kNothingBuiltYet =
    "Test project {root}/build\n  Test #1: gv.golden_vell_NOT_LISTED\n\nTotal Tests: 1\n";

// An outside project in a scratch folder that takes in a clone of this tree
// (`take_in`: the CMake lines that make the golden_vell target exist) and
// registers the golden tests with the project's CTest module. Configured
// and built with Ninja and this build's compiler.
struct TakenIn {
    fs::path base;
    bool built = false;
    std::string log;
    Transcript before_build;

    TakenIn(const std::string& name, const std::string& take_in) {
        base = fs::path(GV_BUILD_DIR) / "outside" / name;
        fs::remove_all(base);
        fs::create_directories(base / "src");
        std::ofstream(base / "src" / "CMakeLists.txt")
            << "cmake_minimum_required(VERSION 3.25)\n"
               "project(outside NONE)\n"
               "enable_testing()\n"
            << take_in
            << "list(APPEND CMAKE_MODULE_PATH \"${golden_vell_SOURCE_DIR}/cmake\")\n"
               "include(GoldenVellTests)\n"
               "golden_vell_add_tests(TARGET golden_vell PREFIX gv.)\n";
        Transcript c = harness::run(kCMake, {"-S", (base / "src").string(), "-B",
                                             (base / "build").string(), "-G", "Ninja",
                                             "-DCMAKE_CXX_COMPILER=" GV_CXX});
        log = c.out + c.err;
        if (c.status != 0) return;
        // Before the build, the registration alone: not built yet, and no
        // self-test of the clone beside it (whose build would take minutes,
        // and whose run would take in a clone again).
        before_build = ctest({"-N"});
        if (before_build.out != kNothingBuiltYet) return;
        Transcript b = harness::run(kCMake, {"--build", (base / "build").string()});
        log += b.out + b.err;
        built = b.status == 0;
    }

    Transcript ctest(const std::vector<std::string>& args, Env env = {}) const {
        env.unset.insert(env.unset.end(), kCTestVariables.begin(), kCTestVariables.end());
        env.set["GV_INSIDE_AN_OUTSIDE_PROJECT"] = "1";
        Transcript t = harness::run(kCTest, args, env, (base / "build").string());
        t.out = mask(t.out, base);
        t.err = mask(t.err, base);
        return t;
    }
};

// ctest in the outside project: every golden test, listed by the suite,
// registered and passing with the tool built into the clone's target/debug.
std::string every_test_passes() {
    const auto& tests = harness::golden_tests();
    const Progress progress{tests};
    std::string expected = "Test project {root}/build\n";
    for (std::size_t i = 0; i < tests.size(); ++i) {
        expected += progress.start(tests[i]) + progress.end(i + 1, tests[i], "   Passed");
    }
    return expected + "\n100% tests passed, 0 tests failed out of " +
           std::to_string(tests.size()) + "\n\nTotal Test time (real) = T sec\n";
}

// What both ways of taking the tree in must give: the golden tests alone
// (no self-test of the clone), all passing against the clone's own root
// (its golden files, its target/debug/vell), failures positioned in
// tests/golden_vell.cpp, and nothing written into the outside project.
void expect_golden_tests_of(const TakenIn& project, const fs::path& root) {
    EXPECT_EQ(project.before_build.out, kNothingBuiltYet) << project.log;
    EXPECT_EQ(project.before_build.err, "");
    ASSERT_TRUE(project.built) << project.log;
    Transcript t = project.ctest({});
    EXPECT_EQ(t.out, every_test_passes());
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
    EXPECT_TRUE(fs::is_regular_file(root / "target/debug/vell"));
    EXPECT_FALSE(fs::exists(project.base / "src/target"));
    EXPECT_FALSE(fs::exists(project.base / "build/target"));
    // A failure names the suite's source relative to the clone's root.
    const fs::path exit7 = project.base / "exit7";
    std::ofstream(exit7) << "#!/bin/sh\nexit 7\n";
    fs::permissions(exit7, fs::perms::owner_all);
    Transcript failed = project.ctest({"-R", "golden_setup", "--output-on-failure"},
                                      Env{{{"VELL_BINARY", exit7.string()}}, {}});
    EXPECT_EQ(failed.out, setup_fails_with_exit7());
    EXPECT_EQ(failed.err, kCTestErrors);
    EXPECT_EQ(failed.status, 8);
}

// Self-tests of a clone that an outside project built anyway take in no
// clone again.
bool nested() { return std::getenv("GV_INSIDE_AN_OUTSIDE_PROJECT") != nullptr; }

TEST(OutsideProject, AddSubdirectoryOfAClone) {
    if (nested()) GTEST_SKIP() << "inside an outside project";
    const fs::path clone = fs::path(GV_BUILD_DIR) / "outside" / "clone";
    fs::remove_all(clone);
    harness::copy_source_tree(clone.string());
    TakenIn project("add_subdirectory", "add_subdirectory(\"" + clone.string() + "\" golden_vell)\n");
    expect_golden_tests_of(project, clone);
    if (!HasFailure()) fs::remove_all(project.base), fs::remove_all(clone);
}

TEST(OutsideProject, FetchContentOfAGitClone) {
    if (nested()) GTEST_SKIP() << "inside an outside project";
    const fs::path repo = fs::path(GV_BUILD_DIR) / "outside" / "repo";
    fs::remove_all(repo);
    harness::copy_source_tree(repo.string());
    const std::string git = "git -C '" + repo.string() + "' -c user.name=outside -c user.email=outside@localhost -c commit.gpgsign=false ";
    Transcript committed = harness::run(
        "/bin/sh", {"-c", git + "init -q && " + git + "add -A && " + git + "commit -qm tree && " +
                              git + "rev-parse HEAD"});
    ASSERT_EQ(committed.status, 0) << committed.out << committed.err;
    const std::string commit = committed.out.substr(0, committed.out.find('\n'));
    TakenIn project("fetch_content",
                    "include(FetchContent)\n"
                    "FetchContent_Declare(golden_vell GIT_REPOSITORY \"file://" + repo.string() +
                        "\" GIT_TAG " + commit + ")\n"
                    "FetchContent_MakeAvailable(golden_vell)\n");
    // Fetched into the outside build: that is the root its build knows.
    expect_golden_tests_of(project, project.base / "build/_deps/golden_vell-src");
    EXPECT_FALSE(fs::exists(repo / "target"));
    if (!HasFailure()) fs::remove_all(project.base), fs::remove_all(repo);
}

// A listed name that the executable's run no longer selects (it changed
// since the listing) fails instead of passing with nothing run.
TEST(CTestModule, RegisteredTestThatRanNothingFails) {
    fs::path base = fs::path(GV_BUILD_DIR) / "ctest_module" / "stale-listing";
    fs::create_directories(base);
    fs::path lister = base / "golden_vell_listing_a_gone_test";
    std::ofstream(lister) << "#!/bin/sh\n"
                             "if [ \"$1\" = --list ]; then\n"
                             "  printf 'golden_gone: test\\n\\n1 test, 0 benchmarks\\n'\n"
                             "  exit 0\n"
                             "fi\n"
                             "exec '"
                          << kGolden << "' \"$@\"\n";
    fs::permissions(lister, fs::perms::owner_all);
    Outside project("stale", lister.string());
    ASSERT_TRUE(project.configured) << project.configure_log;
    Transcript t = project.ctest({"--output-on-failure"}, Env{});
    EXPECT_EQ(t.out, R"(Test project {root}/build
    Start 1: gv.golden_gone
1/1 Test #1: gv.golden_gone ...................***Failed  Error regular expression found in output. Regex=[running 0 tests] T sec

running 0 tests

test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; )" +
                         harness::filtered_out(0) + R"( filtered out; finished in T



0% tests passed, 1 tests failed out of 1

Total Test time (real) = T sec

The following tests FAILED:
	  1 - gv.golden_gone (Failed)
)");
    EXPECT_EQ(t.err, kCTestErrors);
    EXPECT_EQ(t.status, 8);
}

}  // namespace
