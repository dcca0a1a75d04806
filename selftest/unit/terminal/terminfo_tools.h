// Helpers for tests that use ncurses' tic and tput as independent readers
// and writers of compiled terminfo descriptions.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runner/platform/files.h"
#include "runner/platform/process.h"
#include "runner/platform/temp_dir.h"

// ncurses' tic and tput exist on the POSIX side only.
#ifdef _WIN32
#define GV_REQUIRE_NCURSES_TOOLS() GTEST_SKIP() << "needs ncurses' tic and tput"
#else
#define GV_REQUIRE_NCURSES_TOOLS() static_cast<void>(0)
#endif

namespace runner::testing {

struct ToolRun {
    bool ok = false;  // started and exited with status 0
    std::string out;
};

inline ToolRun run_tool(const std::string& program, std::vector<std::string> args,
                        std::vector<std::pair<std::string, std::string>> env = {}) {
    platform::Command command{program, std::move(args), std::move(env)};
    Result<platform::ProcessOutput> output = platform::run_process(command);
    if (!output) return {};
    return {output->exit_value == 0u, output->stdout_bytes};
}

// What `tput -T term args...` prints, with the system's terminfo search or
// the one `env` sets up (such as TERMINFO naming a compiled folder).
inline ToolRun tput(const std::string& term, std::vector<std::string> args,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
    args.insert(args.begin(), {"-T", term, "--"});
    return run_tool("tput", std::move(args), std::move(env));
}

// Compiles terminfo source into the directory `db` (created); extended
// capabilities are kept.
inline void compile_terminfo(const std::string& scratch, const std::string& db,
                             const std::string& source) {
    std::string source_path = platform::join_path(scratch, "entries.ti");
    ASSERT_TRUE(platform::write_file(source_path, source).ok());
    ASSERT_TRUE(platform::create_dir_all(db).ok());
    Result<platform::ProcessOutput> output =
        platform::run_process({"tic", {"-x", "-o", db, source_path}, {}});
    ASSERT_TRUE(output.ok()) << "tic (package ncurses-bin) could not be started";
    ASSERT_EQ(output->exit_value, 0u) << output->stderr_bytes;
}

// Compiles one of the terminfo sources kept beside these tests
// (selftest/unit/terminal/terminfo/<name>) into the directory `db`, so that
// no test depends on entries the machine may lack.
inline void compile_terminfo_source(const std::string& scratch, const std::string& db,
                                    const std::string& name) {
    std::string path = std::string(GV_SOURCE_DIR) + "/selftest/unit/terminal/terminfo/" + name;
    Result<std::string> source = platform::read_file(path);
    ASSERT_TRUE(source.ok()) << "cannot read " << path;
    compile_terminfo(scratch, db, *source);
}

// A test with a terminfo database of its own, db_, in a scratch folder
// removed after the test. SetUp compiles it (under ASSERT_NO_FATAL_FAILURE)
// from source text or from one of the sources kept beside these tests.
class CompiledTerminfo : public ::testing::Test {
protected:
    void compile_text(const std::string& source) {
        ASSERT_NO_FATAL_FAILURE(make_scratch());
        compile_terminfo(scratch_->path(), db_, source);
    }
    void compile_file(const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(make_scratch());
        compile_terminfo_source(scratch_->path(), db_, name);
    }

    std::optional<platform::TempDir> scratch_;
    std::string db_;

private:
    void make_scratch() {
        Result<platform::TempDir> dir = platform::TempDir::create();
        ASSERT_TRUE(dir.ok());
        scratch_.emplace(std::move(*dir));
        db_ = platform::join_path(scratch_->path(), "db");
    }
};

}  // namespace runner::testing
