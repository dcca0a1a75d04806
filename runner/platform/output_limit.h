// How much of a child's output one run keeps: the rule both halves of
// run_process read their pipes by, so that a tool printing for ever costs a
// bounded amount of memory and ends as soon as it goes past the bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace runner::platform {

// The most the next read into buf may add: at most window, and no more
// than one byte past the limit (that byte shows the output went past it).
std::size_t read_window(const std::string& buf, std::optional<uint64_t> limit,
                        std::size_t window);

// Makes room in buf for a read of n more bytes when it has none. Past a
// few mebibytes, a buffer with a limit is given its whole bound at once:
// the storage it does not fill is never touched, so it costs no memory,
// and the output is then never copied again as it grows (each copy would
// hold the old and the new storage at the same time, twice the output).
// Without a limit, or when that much cannot be had, it grows as usual.
void make_room(std::string& buf, std::size_t n, std::optional<uint64_t> limit);

// After a read: whether buf went past the limit. It then keeps the limit's
// bytes only.
bool cut_at_limit(std::string& buf, std::optional<uint64_t> limit);

}  // namespace runner::platform
