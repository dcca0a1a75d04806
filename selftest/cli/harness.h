// Runs a built executable with chosen arguments and environment and keeps
// the whole transcript: stdout, stderr and exit status.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "masks.h"
#include "scratch.h"

namespace harness {

// Whether these tests and the suite they run are built with a sanitizer,
// which makes every run several times slower: loops of many runs take fewer
// rounds then.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kInstrumented = true;
#else
inline constexpr bool kInstrumented = false;
#endif

struct Transcript {
    std::string out;
    std::string err;
    int status = -1;  // exit status; -1 when ended by a signal
};

struct Env {
    // Variables to set for the child; every variable the runner or the
    // suite reads (TEST_*, TERM*, VELL_BINARY, MSYSCON, GOLDEN_*) and what
    // bash reads about itself (BASH_ENV, SHELLOPTS, BASH_FUNC_*, ...) is
    // removed from the inherited environment first unless named here.
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;  // further variables to remove
};

// The child's environment: ours, less the runner's variables, plus env.set.
std::vector<std::string> environment(const Env& env);

Transcript run(const std::string& program, const std::vector<std::string>& args,
               const Env& env = {}, const std::optional<std::string>& cwd = std::nullopt);

// Which output streams of the child are a pseudo-terminal (each its own);
// the others are pipes. The terminals pass bytes through unchanged (no
// "\r\n" for "\n"), so transcripts compare byte for byte.
struct Terminals {
    bool out = true;
    bool err = false;
};

Transcript run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                           const Env& env, Terminals terminals);

// Reads a whole file (empty when missing).
std::string slurp(const std::string& path);

// Copies this project's source tree into the folder `to` as a fresh clone
// has it: without build folders (build*), tool output (target) or history.
void copy_source_tree(const std::string& to);

// The tests the built suite lists (`--list`), in its order. Transcripts of
// whole runs are made from them, so that a new golden test changes none.
const std::vector<std::string>& golden_tests();
// "\nrunning N tests\n" ("1 test" for one), as a run's report begins.
std::string running_line(std::size_t count);
// What a run that selected `selected` of those tests reports as filtered
// out, as the reports write the number.
std::string filtered_out(std::size_t selected);
// The pretty report of a run in which every one of the tests passed, with
// its time masked as "finished in T".
std::string all_passed(const std::vector<std::string>& tests);

// The JUnit report's opening tag of its one suite, with these counts.
std::string suite_tag(std::size_t failures, std::size_t tests, std::size_t skipped);

// What this machine's terminfo tools say a capability of `term` expands to
// (`args` as tput takes them: "setaf 2", "sgr0").
std::string tput(const std::string& term, const std::string& args);

// How many times a whole run of the suite starts its tool (direct runs and
// pipelines alike), counted once: a tool that notes each start and then is
// the reference tool. Zero when that run does not pass.
std::size_t tool_runs();

}  // namespace harness
