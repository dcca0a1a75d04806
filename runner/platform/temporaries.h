// The temporaries alive (homes, files not yet in place), so that every way
// out of the process removes them. Internal to runner/platform.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runner/result.h"

namespace runner::platform::temporaries {

// Makes a temporary (a directory or a file) and records it, under the
// lock the exit takes for its list: an exit cannot miss one made before
// it, and once the exit has begun nothing is made (Interrupted).
Result<std::string> make_temporary(const std::function<Result<std::string>()>& make,
                                   bool is_dir);
// Puts a temporary in place (put renames it) and forgets it, under the same
// lock: once the exit has begun it stays a temporary, which the exit removes.
Result<void> put_temporary(const std::string& path, const std::function<Result<void>()>& put);
// The same for a put that takes several temporaries out of the list at once
// (a temporary and the empty file it replaces).
Result<void> put_temporaries(const std::vector<std::string>& paths,
                             const std::function<Result<void>()>& put);
// The temporary is gone or in place: no longer the process's to remove.
void forget_temporary(const std::string& path);

// Per system.
// A new directory, private to this user, in the temporary-files directory.
Result<std::string> make_private_dir();
// Tells what outlives this process (Linux: the main keeper) of a temporary
// made or gone, so that it goes even when this process is killed.
void watch(const std::string& path, bool is_dir);
void unwatch(const std::string& path);
// Removes a temporary this process could not remove (short of descriptors)
// by what outlives it, which has descriptors of its own: Linux's main
// keeper. False where nothing could, or it could not either.
bool remove_elsewhere(const std::string& path);

}  // namespace runner::platform::temporaries
