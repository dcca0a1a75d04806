// Where a terminal's compiled description is looked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

// The environment the search depends on (TERMINFO, TERMINFO_DIRS, home).
struct TerminfoLocations {
    std::optional<std::string> terminfo;
    std::optional<std::string> terminfo_dirs;
    std::optional<std::string> home;
};

TerminfoLocations terminfo_locations_from_environment();

// The candidate directories in search order: TERMINFO; then the entries of
// TERMINFO_DIRS (an empty entry meaning /usr/share/terminfo) or, when that is
// unset, ~/.terminfo and the system directories.
std::vector<std::string> terminfo_directories(const TerminfoLocations& locations);

// The first existing <dir>/<first char>/<term> or <dir>/<hex code>/<term>
// over the existing candidate directories; nothing for an empty name.
std::optional<std::string> find_terminfo_file(std::string_view term,
                                              const TerminfoLocations& locations);

}  // namespace runner
