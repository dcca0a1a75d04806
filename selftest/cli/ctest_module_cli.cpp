// golden_vell_add_tests as another project uses it: a project of its own in a
// scratch folder registers the built golden_vell (an imported executable)
// and CTest runs the registered tests. Whole transcripts of ctest, with
// times, thread ids and the scratch path masked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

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

std::string mask(std::string text, const fs::path& base) {
    text = std::regex_replace(text, std::regex(base.string()), "<R>");
    text = std::regex_replace(text, std::regex(R"( +\d+\.\d\d sec)"), " T sec");
    text = std::regex_replace(text, std::regex(R"((thread '[^']*') \(\d+\))"), "$1 (TID)");
    text = std::regex_replace(text, std::regex(R"(finished in \d+\.\d\ds)"), "finished in T");
    return std::regex_replace(text, std::regex(R"(tests/golden_vell\.cpp:\d+:\d+:)"),
                              "tests/golden_vell.cpp:<pos>:");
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

const char* kSetupFailsWithExit7 = R"(Test project <R>/build
    Start 6: gv.golden_setup
1/1 Test #6: gv.golden_setup ..................***Failed T sec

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

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 8 filtered out; finished in T



0% tests passed, 1 tests failed out of 1

Total Test time (real) = T sec

The following tests FAILED:
	  6 - gv.golden_setup (Failed)
)";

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
        EXPECT_EQ(t.out, kSetupFailsWithExit7) << label;
        EXPECT_EQ(t.err, kCTestErrors) << label;
        EXPECT_EQ(t.status, 8) << label;
    }
    EXPECT_FALSE(fs::exists(project.base / "status")) << "a registered test read the status file";
}

// The same shard split with the reference tool: all nine run and pass.
TEST(CTestModule, AllNinePassUnderShards) {
    Outside project("pass", kGolden);
    ASSERT_TRUE(project.configured) << project.configure_log;
    Transcript t = project.ctest({}, Env{{{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}},
                                         {}});
    EXPECT_EQ(t.out, R"(Test project <R>/build
    Start 1: gv.golden_cleanup_session_empty
1/9 Test #1: gv.golden_cleanup_session_empty ...   Passed T sec
    Start 2: gv.golden_deliver
2/9 Test #2: gv.golden_deliver .................   Passed T sec
    Start 3: gv.golden_deliver_no_target
3/9 Test #3: gv.golden_deliver_no_target .......   Passed T sec
    Start 4: gv.golden_list_empty
4/9 Test #4: gv.golden_list_empty ..............   Passed T sec
    Start 5: gv.golden_session_resume_empty
5/9 Test #5: gv.golden_session_resume_empty ....   Passed T sec
    Start 6: gv.golden_setup
6/9 Test #6: gv.golden_setup ...................   Passed T sec
    Start 7: gv.golden_stop_all
7/9 Test #7: gv.golden_stop_all ................   Passed T sec
    Start 8: gv.golden_stop_nonexistent
8/9 Test #8: gv.golden_stop_nonexistent ........   Passed T sec
    Start 9: gv.golden_unknown_cmd
9/9 Test #9: gv.golden_unknown_cmd .............   Passed T sec

100% tests passed, 0 tests failed out of 9

Total Test time (real) = T sec
)");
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
    EXPECT_EQ(t.out, R"(Test project <R>/build
    Start 1: gv.golden_gone
1/1 Test #1: gv.golden_gone ...................***Failed  Error regular expression found in output. Regex=[running 0 tests] T sec

running 0 tests

test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 9 filtered out; finished in T



0% tests passed, 1 tests failed out of 1

Total Test time (real) = T sec

The following tests FAILED:
	  1 - gv.golden_gone (Failed)
)");
    EXPECT_EQ(t.err, kCTestErrors);
    EXPECT_EQ(t.status, 8);
}

}  // namespace
