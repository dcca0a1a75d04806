// Which file a command starts. Internal to the Windows side of the platform
// layer: run_process starts it, look_up_program explains a failed start.
#pragma once

#include <optional>
#include <string>

namespace runner::platform::win {

// The name with ".exe" added when it has no extension, as the system does
// for a command line.
std::wstring executable_name(const std::wstring& program);

// The file to start: a name with a separator as it is (with ".exe" added),
// a name without one looked up in the directories of PATH only (not in the
// current or the program's own directory); nullopt when there is none.
std::optional<std::wstring> resolve_program(const std::wstring& program);

}  // namespace runner::platform::win
