// The number of test threads: option, then TEST_THREADS, then processors.
#include <gtest/gtest.h>

#include <map>

#include "runner/options/options.h"
#include "selftest/unit/options/panic_pattern.h"

namespace runner {
namespace {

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
        EXPECT_EQ(effective_thread_count(*c.options, env_with(c.env), c.processors), c.expected);
    }
}

TEST(EffectiveThreadCount, MalformedVariableStopsTheProgram) {
    RunOptions absent;
    const char* values[] = {"abc", "0", "+0", "", "-1", " 4", "18446744073709551616"};
    for (const char* value : values) {
        std::string pattern = "\nthread 'main' \\(" GV_RE_DIGITS "\\) panicked at " GV_RE_REST_OF_LINE
                              ":\nTEST_THREADS is `";
        for (char c : std::string(value)) {
            if (c == '+') pattern += '\\';
            pattern += c;
        }
        pattern += "`, should be a positive integer.\n";
        EXPECT_EXIT(effective_thread_count(absent, env_with({{"TEST_THREADS", value}}), 4),
                    testing::ExitedWithCode(101), pattern)
            << value;
    }
}

}  // namespace
}  // namespace runner
