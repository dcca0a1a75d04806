// A file written beside the one it replaces and put in place once whole.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "runner/result.h"

namespace runner::platform {

// A file that takes the place of what a path names once it is whole. The
// path is opened once as a plain writer opens it (for writing, created when
// missing): the system resolves the links and refuses what that writer may
// not write (a read-only file, a running program, a folder, a link or FIFO
// its protections forbid), and open returns that refusal. A regular file is
// then replaced in one step, in the folder that open found (a link stays a
// link), by a temporary file written beside it: created exclusively under a
// name no one can guess, and removed on every way out until it is put in
// place, as is a file the open made. A FIFO (once it has a reader: one
// without a reader for a second is refused), a device, or this process's
// own standard output or error redirected to a file is written into as it is.
class ReplacingFile {
public:
    static Result<ReplacingFile> open(const std::string& path);
    ReplacingFile(ReplacingFile&&) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) noexcept;
    ~ReplacingFile();  // an unfinished file goes, the old one stays
    Result<void> write(std::string_view bytes);
    // Puts the file in place; afterwards nothing more can be written.
    Result<void> commit();
    struct State;

private:
    explicit ReplacingFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace runner::platform
