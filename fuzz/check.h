// What the fuzz targets share: a check that ends the run when a property
// does not hold (libFuzzer then keeps the input as a crash), and the split of
// an input into NUL-separated items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline void check(bool holds, std::string_view what,
                  std::source_location loc = std::source_location::current()) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed at %s:%u: %.*s\n", loc.file_name(),
                 static_cast<unsigned>(loc.line()), static_cast<int>(what.size()), what.data());
    std::abort();
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// "a\0b\0" gives {"a", "b", ""}; an empty input gives no item.
inline std::vector<std::string> split_on_nul(std::string_view text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    size_t start = 0;
    for (;;) {
        size_t nul = text.find('\0', start);
        items.emplace_back(text.substr(start, nul - start));
        if (nul == std::string_view::npos) return items;
        start = nul + 1;
    }
}

}  // namespace fuzz
