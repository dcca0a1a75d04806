#include "runner/platform/windows/win.h"

#include <algorithm>

#include "runner/platform/os_error.h"
#include "runner/platform/tree_listing.h"
#include "runner/platform/windows/wide.h"

namespace runner::platform {
namespace {

using win::to_wide;

// Appends the entries below dir (prefix: their path relative to the top);
// links and junctions are listed, not followed.
Result<void> walk(const std::wstring& dir, const std::string& prefix, std::size_t max_entries,
                  std::vector<std::string>& entries, std::size_t& more) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return os_error(static_cast<int>(GetLastError()));
    std::vector<std::pair<std::string, bool>> names;  // name, is a directory
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                         !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        names.emplace_back(win::to_utf8_lossy(name), directory);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    for (const auto& [name, directory] : names) {
        std::string shown = prefix + name + (directory ? "/" : "");
        if (entries.size() < max_entries) entries.push_back(shown);
        else ++more;
        // A folder that cannot be read still shows; what is in it does not.
        if (directory) (void)walk(dir + L"\\" + to_wide(name), shown, max_entries, entries, more);
    }
    return {};
}

}  // namespace

Result<TreeListing> list_tree(const std::string& dir, std::size_t max_entries) {
    TreeListing listing;
    if (Result<void> r = walk(to_wide(dir), "", max_entries, listing.entries, listing.more_entries);
        !r) {
        return r.error();
    }
    return listing;
}

}  // namespace runner::platform
