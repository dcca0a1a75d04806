// The suite's tests run their tools as the runner does: owned by a keeper,
// forked before main and so before any thread.
#include "runner/platform/test_processes.h"

namespace {
const bool g_owned = (runner::platform::own_processes(1), true);
}  // namespace
