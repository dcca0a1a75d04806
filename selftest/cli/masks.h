// What varies from run to run in a transcript, replaced by one placeholder
// spelling each, so that the rest compares byte for byte. A test names the
// masks its transcripts need and no more: a mask hides only its own shape.
// Written without regular expressions: some transcripts are megabytes long.
#pragma once

#include <string>

namespace harness {

enum Mask : unsigned {
    thread_ids = 1u << 0,        // thread 'name' (12345)          -> thread 'name' (TID)
    finish_times = 1u << 1,      // finished in 0.01s              -> finished in T
    test_times = 1u << 2,        // <0.001s> (--report-time)       -> <T>
    json_times = 1u << 3,        // "exec_time": 0.001             -> "exec_time": T
    junit_times = 1u << 4,       //  time="0.001"                  ->  time="T"
    ctest_times = 1u << 5,       //    0.01 sec (ctest's lines)    ->  T sec
    suite_positions = 1u << 6,   // tests/golden_vell.cpp:12:34:   -> tests/golden_vell.cpp:<pos>:
    runner_positions = 1u << 7,  // runner/report/x.cpp:12:34      -> <runner position>
    json_spans = 1u << 8,        // "start_line": 1, "start_col": 2, "end_line": 3, "end_col": 4
                                 //                                -> <pos>
    filtered_counts = 1u << 9,   // 7 filtered out                 -> N filtered out
    backtrace_frames = 1u << 10, // lines "  12: frame..." in a row -> one line "  <frames>"
};

// The masks of `which` (Mask values or'ed together), applied to text.
std::string mask(std::string text, unsigned which);

// Paths that differ between machines and runs: each path given (not empty)
// becomes its placeholder.
struct Paths {
    std::string homes{};  // a folder: <homes>/golden_vell.XXXXXX -> {home}
    std::string tool{};   // -> {tool}
    std::string root{};   // -> {root}
};
std::string mask(std::string text, const Paths& paths);

// The runner's own source positions move with every edit of the runner and
// are no behaviour (positions inside the suite and the fixtures stay).
inline std::string mask_runner_positions(const std::string& text) {
    return mask(text, runner_positions);
}

}  // namespace harness
