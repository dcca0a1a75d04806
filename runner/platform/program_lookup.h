// How a command reaches the program it starts: the file found and the
// command line, to explain a start that failed.
#pragma once

#include <optional>
#include <string>

#include "runner/platform/process.h"

namespace runner::platform {

// The command line as the child receives it, when the system hands over one
// line rather than a list of arguments: on Windows the line CreateProcess
// gets. nullopt on POSIX, and when the command cannot be passed at all.
std::optional<std::string> native_command_line(const Command& command);

// How run_process finds the file it starts, to explain a start that failed.
struct ProgramLookup {
    // The full path of the file tried: the name itself, made absolute, when
    // it holds a separator; else the first match on PATH; empty when there
    // is none (or the name is empty).
    std::string path;
    bool searched = false;    // looked up in the directories of PATH
    std::string search_path;  // PATH as it was searched (when searched)
    // What is wrong with that file as far as can be seen from outside
    // ("no file at that path", "it is not executable"); empty when nothing is.
    std::string problem;
};
ProgramLookup look_up_program(const std::string& program);

}  // namespace runner::platform
