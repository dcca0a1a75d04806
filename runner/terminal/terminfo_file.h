// Reading compiled terminfo descriptions (the format of term(5)), with
// 16-bit numbers (magic 0432) or 32-bit numbers (magic 01036).
#pragma once

#include <streambuf>
#include <string>

#include "runner/result.h"
#include "runner/terminal/terminal.h"

namespace runner {

// Parses one description from `in`, reading no further than its header
// declares. Extended capabilities after the standard sections are ignored.
// A short or inconsistent file is an InvalidData error.
Result<TerminalDescription> parse_terminfo(std::streambuf& in);

// Opens the file and parses it through an 8 KiB buffer.
Result<TerminalDescription> read_terminfo_file(const std::string& path);

}  // namespace runner
