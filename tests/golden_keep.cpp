// Kept homes (GOLDEN_KEEP_HOME): the record of each home's tool runs, and
// what a failing test's output says of the home it leaves behind.
#include "tests/golden_keep.h"

#include <map>
#include <mutex>

#include "runner/failure/capture.h"
#include "runner/platform/files.h"
#include "runner/platform/program_lookup.h"
#include "runner/platform/temp_dir.h"
#include "runner/text/text.h"
#include "tests/golden_explain.h"

namespace golden {

namespace {

// The runs of every live home, from every test thread.
struct ToolRuns {
    std::mutex mutex;
    std::map<std::string, std::vector<ToolCommand>> by_home;
};
ToolRuns& tool_runs() {
    // Never destroyed: a thread abandoned at exit may still note a run.
    static ToolRuns* runs = new ToolRuns;
    return *runs;
}

const std::string* home_of(const ToolCommand& command) {
    for (const auto& [name, value] : command.env) {
        if (name == "HOME") return &value;
    }
    return nullptr;
}

}  // namespace

void note_tool_run(const ToolCommand& command) {
    const std::string* home = home_of(command);
    if (!flow_settings().keep_home || !home) return;
    std::lock_guard<std::mutex> lock(tool_runs().mutex);
    tool_runs().by_home[*home].push_back(command);
}

std::vector<ToolCommand> take_tool_runs(const std::string& home) {
    std::lock_guard<std::mutex> lock(tool_runs().mutex);
    auto it = tool_runs().by_home.find(home);
    if (it == tool_runs().by_home.end()) return {};
    std::vector<ToolCommand> runs = std::move(it->second);
    tool_runs().by_home.erase(it);
    return runs;
}

// The tools ran from this process's folder, the replay runs from the home:
// a program named by a relative path is written as its full path.
std::string program_word(const std::string& program) {
    const bool has_dir = program.find('/') != std::string::npos ||
                         program.find(runner::platform::path_separator()) != std::string::npos;
    if (!has_dir) return shown_word(program);
    const std::string full = runner::platform::look_up_program(program).path;
    return shown_word(full.empty() ? program : full);
}

std::vector<std::string> replay_lines(const std::string& home,
                                      const std::vector<ToolCommand>& runs) {
    std::vector<std::string> lines = {"cd " + shown_word(home)};
    const std::vector<std::pair<std::string, std::string>>* exported = nullptr;
    for (const ToolCommand& run : runs) {
        if (!run.env.empty() && (!exported || *exported != run.env)) {
            std::string line = "export";
            for (const auto& [name, value] : run.env) line += " " + name + "=" + shown_word(value);
            lines.push_back(std::move(line));
            exported = &run.env;
        }
        std::string line = program_word(run.program);
        for (const std::string& arg : run.args) line += " " + shown_word(arg);
        lines.push_back(std::move(line));
    }
    return lines;
}

void keep_failed_home(runner::platform::TempDir& dir, const std::vector<ToolCommand>& runs) {
    runner::Result<std::string> kept = dir.keep();
    if (!kept) return;
    std::string text = "home kept (GOLDEN_KEEP_HOME=1): " + runner::utf8_lossy(*kept) + "\n";
    if (runs.empty()) {
        text += "no tool ran in it\n";
    } else {
        text += "to replay its tool runs, paste into bash:\n";
        for (const std::string& line : replay_lines(*kept, runs)) text += "  " + line + "\n";
    }
    // Where the failure message went: the test's output, or standard error.
    runner::write_runner_output(text, true);
}

}  // namespace golden
