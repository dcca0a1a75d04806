#include "runner/platform/output_limit.h"

#include <algorithm>
#include <new>

namespace runner::platform {

namespace {
// Below this the usual growth copies little; from here a limited buffer
// takes its whole bound (the same size from which large blocks get large
// pages, posix/large_blocks.cpp).
constexpr std::size_t kWholeBoundFrom = std::size_t{8} << 20;
}  // namespace

std::size_t read_window(const std::string& buf, std::optional<uint64_t> limit,
                        std::size_t window) {
    if (!limit) return window;
    const uint64_t allowed = *limit - std::min<uint64_t>(*limit, buf.size()) + 1;
    return static_cast<std::size_t>(std::min<uint64_t>(window, allowed));
}

void make_room(std::string& buf, std::size_t n, std::optional<uint64_t> limit) {
    if (buf.capacity() - buf.size() >= n) return;
    if (!limit || buf.size() + n < kWholeBoundFrom) return;
    const uint64_t bound = std::min<uint64_t>(*limit + 1, buf.max_size());
    if (bound <= buf.capacity()) return;
    try {
        buf.reserve(static_cast<std::size_t>(bound));
    } catch (const std::bad_alloc&) {
        // Not that much address space to spare (strict overcommit): the
        // usual growth, which asks for less at a time, takes over.
    }
}

bool cut_at_limit(std::string& buf, std::optional<uint64_t> limit) {
    if (!limit || buf.size() <= *limit) return false;
    buf.resize(static_cast<std::size_t>(*limit));
    return true;
}

}  // namespace runner::platform
