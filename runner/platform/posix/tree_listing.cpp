#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "runner/platform/os_error.h"
#include "runner/platform/tree_listing.h"

namespace runner::platform {
namespace {

// Appends the entries below dir (prefix: their path relative to the top);
// links are listed, not followed. Stops reading once enough are known.
Result<void> walk(const std::string& dir, const std::string& prefix, std::size_t max_entries,
                  std::vector<std::string>& entries, std::size_t& more) {
    DIR* stream = ::opendir(dir.c_str());
    if (!stream) return os_error(errno);
    std::vector<std::pair<std::string, bool>> names;  // name, is a directory
    while (dirent* entry = ::readdir(stream)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        bool directory = ::lstat((dir + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        names.emplace_back(name, directory);
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    for (const auto& [name, directory] : names) {
        std::string shown = prefix + name + (directory ? "/" : "");
        if (entries.size() < max_entries) entries.push_back(shown);
        else ++more;
        // A folder that cannot be read still shows; what is in it does not.
        if (directory) (void)walk(dir + "/" + name, shown, max_entries, entries, more);
    }
    return {};
}

}  // namespace

Result<TreeListing> list_tree(const std::string& dir, std::size_t max_entries) {
    TreeListing listing;
    if (Result<void> r = walk(dir, "", max_entries, listing.entries, listing.more_entries); !r) {
        return r.error();
    }
    return listing;
}

}  // namespace runner::platform
