// golden_vell_add_tests as another project uses it: a project of its own in a
// scratch folder registers the built golden_vell (an imported executable)
// and CTest runs the registered tests. Whole transcripts of ctest, with
// times, thread ids and the scratch path masked.
#include <gtest/gtest.h>

#include <algorithm>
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
