// The number of test threads: option, then TEST_THREADS, then processors.
#include <gtest/gtest.h>

#include <map>

#include "runner/options/options.h"

namespace runner {
namespace {

// Checks how the thread count is read from an option, an environment variable and a processor
// count. Both tests hand read_thread_count a lookup built here, so the process's own environment
// plays no part. The lambda owns its map, and a name that is not in it reads as unset, which is
// different from set to empty text.
EnvLookup env_with(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(EffectiveThreadCount, SourcesInOrder) {
    RunOptions given;
    given.test_threads = 3;
    RunOptions absent;
    struct Case {
        const RunOptions* options;
        std::map<std::string, std::string> env;
        unsigned processors;
        uint64_t expected;
    } cases[] = {
        // The option wins; the variable is then never looked at.
        {&given, {{"TEST_THREADS", "abc"}}, 8, 3},
        {&absent, {{"TEST_THREADS", "5"}}, 8, 5},
        {&absent, {{"TEST_THREADS", "+02"}}, 8, 2},
        {&absent, {{"TEST_THREADS", "18446744073709551615"}}, 8, UINT64_MAX},
        {&absent, {}, 8, 8},
        {&absent, {}, 1, 1},
        // The system does not know: one thread.
        {&absent, {}, 0, 1},
    };
    for (const auto& c : cases) {
        Result<uint64_t> read = read_thread_count(*c.options, env_with(c.env), c.processors);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, c.expected);
    }
}

TEST(EffectiveThreadCount, MalformedVariableIsTheMessageThatStopsTheProgram) {
    RunOptions absent;
    // Zero, empty text, a minus sign and a leading space are all refused, and so is
    // 18446744073709551616, one more than the UINT64_MAX accepted above. The message quotes the
    // value unchanged, so `+0` keeps its plus.
    const char* values[] = {"abc", "0", "+0", "", "-1", " 4", "18446744073709551616"};
    for (const char* value : values) {
        Result<uint64_t> read = read_thread_count(absent, env_with({{"TEST_THREADS", value}}), 4);
        ASSERT_FALSE(read) << value;
        EXPECT_EQ(read.error().message,
                  "TEST_THREADS is `" + std::string(value) + "`, should be a positive integer.")
            << value;
    }
}

}  // namespace
}  // namespace runner
