// The jobs of the tool runs (Windows): each kept until its test ends, so a
// listener a tool left running lives as long as the test and no longer.
// Internal to runner/platform.
#pragma once

#include "runner/platform/windows/win.h"

namespace runner::platform::jobs {

// A job that ends every process in it when its last handle closes, and the
// child it was made for.
struct ChildGroup {
    HANDLE job = nullptr;
    HANDLE process = nullptr;
};

// Records a started child's group for the calling thread's test. False
// when the process is ending: the caller ends it at once (it is still
// recorded, and waited for).
bool track(ChildGroup* group);
// The child has been waited for; its job stays until its test ends.
void child_done(ChildGroup* group);
// Ends every process of the job.
void end(ChildGroup* group);

}  // namespace runner::platform::jobs
