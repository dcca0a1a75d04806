/*
 * Turns a terminal name into the path of its compiled description. The environment gives an
 * ordered list of directories, and each one is probed under two subdirectory names, both derived
 * from the name's first character. Only existence is checked here; the contents are left to the
 * caller.
 */
#include "runner/terminal/terminfo_search.h"

#include <cstdint>

#include "runner/platform/env.h"
#include "runner/platform/files.h"

namespace runner {
namespace {

// The first character of a UTF-8 name: its bytes and its code point.
std::pair<std::string, uint32_t> first_character(std::string_view name) {
    // The name must not be empty; find_terminfo_file returns early for that case.
    unsigned char lead = static_cast<unsigned char>(name[0]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length > name.size()) length = 1;  // not UTF-8: take the byte
    // The mask keeps the lead byte's payload bits and each later byte adds six. For C3 A9 the lead
    // gives 3, then 3 * 64 + 0x29 makes 0xE9.
    uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) code = (code << 6) | (name[i] & 0x3F);
    return {std::string(name.substr(0, length)), code};
}

std::string lowercase_hex(uint32_t value) {
    const char* digits = "0123456789abcdef";
    std::string text;
    // Digits come out lowest first, so each goes in at the front: 0x78 gives "8", then "78".
    // Testing at the end makes 0 yield "0".
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

}  // namespace

TerminfoLocations terminfo_locations_from_environment() {
    return {platform::env_var("TERMINFO"), platform::env_var("TERMINFO_DIRS"),
            platform::home_dir()};
}

std::vector<std::string> terminfo_directories(const TerminfoLocations& locations) {
    std::vector<std::string> dirs;
    if (locations.terminfo) dirs.push_back(*locations.terminfo);
    if (locations.terminfo_dirs) {
        const std::string& list = *locations.terminfo_dirs;
        size_t start = 0;
        for (;;) {
            size_t colon = list.find(':', start);
            // On the last entry colon is npos; the huge length that results is cut to the end of
            // the list by substr. "/a::/b" gives /a, /usr/share/terminfo and /b.
            std::string entry = list.substr(start, colon - start);
            dirs.push_back(entry.empty() ? "/usr/share/terminfo" : entry);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    } else {
        // The home and system directories are added only when TERMINFO_DIRS is unset.
        if (locations.home) dirs.push_back(platform::join_path(*locations.home, ".terminfo"));
        for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                "/boot/system/data/terminfo"}) {
            dirs.push_back(dir);
        }
    }
    return dirs;
}

std::optional<std::string> find_terminfo_file(std::string_view term,
                                              const TerminfoLocations& locations) {
    if (term.empty()) return std::nullopt;
    auto [first, code] = first_character(term);
    const std::string name(term);
    for (const std::string& dir : terminfo_directories(locations)) {
        if (!platform::path_exists(dir)) continue;
        // For "xterm" this tries x/xterm, then 78/xterm, before moving to the next directory, so
        // directory order outweighs the subdirectory style.
        for (const std::string& sub : {first, lowercase_hex(code)}) {
            std::string candidate = platform::join_path(platform::join_path(dir, sub), name);
            if (platform::path_exists(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace runner
