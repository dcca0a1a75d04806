// Kept homes (GOLDEN_KEEP_HOME): the home of a failing test stays where it
// is, and the test's failure output names it with the tool runs made in it,
// written to be pasted into bash there.
#pragma once

#include <string>
#include <vector>

#include "runner/platform/temp_dir.h"
#include "tests/golden_base.h"

namespace golden {

// Notes a tool run about to start under the home its HOME names; nothing
// unless homes are kept.
void note_tool_run(const ToolCommand& command);
// The runs noted under the home, in order, taken out of the record.
std::vector<ToolCommand> take_tool_runs(const std::string& home);

// The lines that replay the runs in bash: into the home, the variables the
// suite set exported (again before a run whose variables differ), then each
// command as it was run (bash's own words for the shell form), every word as
// bash reads it back (shown_word).
std::vector<std::string> replay_lines(const std::string& home, const std::vector<ToolCommand>& runs);

// Leaves the failing test's home in place (no way out of the process removes
// it any more) and writes to the test's output where it is and how to
// replay its runs. Nothing when the process is already ending: it stays a
// temporary, removed with the others.
void keep_failed_home(runner::platform::TempDir& dir, const std::vector<ToolCommand>& runs);

}  // namespace golden
