// A scratch project root for the suite compiled against GV_SCRATCH_ROOT:
// golden files and tool copied from the real tree, then bent per test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "runner/failure/capture.h"
#include "runner/failure/failure.h"
#include "runner/platform/files.h"
#include "runner/platform/test_processes.h"
#include "selftest/support/test_env.h"
#include "tests/golden_flow.h"
#include "tests/golden_vell.h"

namespace scratch {

namespace fs = std::filesystem;

inline fs::path root() { return GV_SCRATCH_ROOT; }
inline fs::path golden() { return root() / "tests/golden/vell"; }
inline fs::path tool() {
    return root() / "target" / "debug" /
           (std::string("vell") + runner::platform::executable_suffix());
}

inline void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fresh copy of the real golden files and the reference tool (or a stand-in).
inline void reset(bool standin_as_tool = false) {
    fs::remove_all(root());
    fs::create_directories(golden());
    fs::create_directories(tool().parent_path());
    for (const auto& e : fs::directory_iterator(fs::path(GV_SOURCE_DIR) / "tests/golden/vell")) {
        fs::copy_file(e.path(), golden() / e.path().filename());
    }
    fs::copy_file(standin_as_tool ? GV_STANDIN : GV_REFERENCE_VELL, tool());
}

// Sets environment variables for the duration of a scope.
class EnvGuard {
public:
    void set(const std::string& name, const std::string& value) {
        remember(name);
        test_env::set(name, value);
    }
    void unset(const std::string& name) {
        remember(name);
        test_env::unset(name);
    }
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) test_env::set(it->first, *it->second);
            else test_env::unset(it->first);
        }
    }

private:
    void remember(const std::string& name) { saved_.emplace_back(name, test_env::get(name)); }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Outcome {
    bool passed = false;
    std::string message;
    runner::SourcePos where;
    std::string captured;
};

// Runs one entry of the table with its output captured, as a test thread would.
// Runs one test in this process with the GOLDEN_* settings the environment
// holds now, read as main reads them (a refusal is the outcome's message).
inline Outcome run_test(std::string_view name) {
    Outcome outcome;
    runner::Result<golden::FlowSettings> settings = golden::read_flow_settings();
    if (!settings) {
        outcome.message = settings.error().message;
        return outcome;
    }
    golden::set_flow_settings(*settings);
    auto sink = std::make_shared<runner::CaptureBuffer>();
    runner::set_capture(sink);
    for (const auto& t : golden::test_table()) {
        if (t.name != name) continue;
        try {
            // As the runner runs it: what its tools start ends with it.
            runner::platform::TestProcesses processes;
            outcome.passed = t.test_fn() == 0;
        } catch (const runner::TestFailure& f) {
            outcome.message = f.message();
            outcome.where = f.where;
        }
    }
    runner::set_capture(nullptr);
    outcome.captured = sink->copy();
    return outcome;
}

// The source line `line` (from 1) of the suite.
inline std::string source_line(uint64_t line) {
    std::ifstream in(fs::path(GV_SOURCE_DIR) / "tests/golden_vell.cpp");
    std::string text;
    for (uint64_t i = 0; i < line && std::getline(in, text); ++i) {
    }
    return text;
}

}  // namespace scratch
