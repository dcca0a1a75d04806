// The environment as the runner reads it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runner/platform/env.h"

namespace {

TEST(Env, InvalidUtf8CountsAsUnset) {
    ::setenv("GV_TEST_VAR", "ok\xC3\xA9", 1);
    // C3 A9 is one complete two-byte sequence, so the value comes back unchanged.
    EXPECT_EQ(runner::platform::env_var("GV_TEST_VAR"), "ok\xC3\xA9");
    ::setenv("GV_TEST_VAR", "bad\xFF", 1);
    // FF never occurs in UTF-8; that one byte discards the whole value, "bad" included.
    EXPECT_EQ(runner::platform::env_var("GV_TEST_VAR"), std::nullopt);
    ::setenv("GV_TEST_VAR", "", 1);
    // Set but empty stays distinct from unset.
    EXPECT_EQ(runner::platform::env_var("GV_TEST_VAR"), "");
    ::unsetenv("GV_TEST_VAR");
    EXPECT_EQ(runner::platform::env_var("GV_TEST_VAR"), std::nullopt);
}

}  // namespace
