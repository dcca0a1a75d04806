// These tests run tools as the runner does: owned by keepers, forked
// before main and so before any thread, one for each of up to 15 tests at once.
#include "runner/platform/test_processes.h"

namespace {
const bool g_owned = (runner::platform::own_processes(15), true);
}  // namespace
