#include "runner/execution/selection.h"

#include <algorithm>

namespace runner {
namespace {

bool matches(std::string_view name, const std::string& filter, bool exact) {
    return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& filters, bool exact) {
    return std::any_of(filters.begin(), filters.end(),
                       [&](const std::string& f) { return matches(name, f, exact); });
}

void put_u64(std::string& bytes, uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

}  // namespace

Selection select_tests(std::span<const TestDescriptor> table, const RunOptions& options) {
    Selection sel;
    for (TestDescriptor t : table) {
        if (!options.filters.empty() && !matches_any(t.name, options.filters, options.filter_exact)) {
            continue;
        }
        if (matches_any(t.name, options.skip, options.filter_exact)) continue;
        if (options.exclude_should_panic && t.expected_failure.mode != ExpectedFailure::Mode::None) {
            continue;
        }
        switch (options.ignored_mode) {
            case IgnoredMode::Include: t.ignore = false; break;
            case IgnoredMode::Only:
                if (!t.ignore) continue;
                t.ignore = false;
                break;
            case IgnoredMode::Exclude: break;
        }
        sel.tests.push_back(t);
    }
    if (options.shard) {
        // Positions in the filtered list, before any shuffle: every process
        // of a sharded run sees the same list and keeps its own part.
        std::vector<TestDescriptor> part;
        for (size_t i = 0; i < sel.tests.size(); ++i) {
            if (i % options.shard->total == options.shard->index) part.push_back(sel.tests[i]);
        }
        sel.tests = std::move(part);
    }
    sel.filtered_out = table.size() - sel.tests.size();
    return sel;
}

uint64_t siphash(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, const std::string& bytes) {
    uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
    uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    auto compress = [&](uint64_t m) {
        v3 ^= m;
        for (int i = 0; i < c_rounds; ++i) round();
        v0 ^= m;
    };
    const size_t n = bytes.size();
    size_t i = 0;
    auto byte = [&](size_t k) { return static_cast<uint64_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 8 <= n; i += 8) {
        uint64_t m = 0;
        for (int k = 0; k < 8; ++k) m |= byte(i + k) << (8 * k);
        compress(m);
    }
    uint64_t last = static_cast<uint64_t>(n & 0xFF) << 56;
    for (size_t k = 0; i + k < n; ++k) last |= byte(i + k) << (8 * k);
    compress(last);
    v2 ^= 0xFF;
    for (int k = 0; k < d_rounds; ++k) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

void shuffle_tests(std::vector<TestDescriptor>& tests, uint64_t seed) {
    const uint64_t n = tests.size();
    std::string names;
    put_u64(names, n);
    for (const auto& t : tests) {
        put_u64(names, 2);
        names.append(t.name);
        names.push_back(static_cast<char>(0xFF));
        put_u64(names, 0);
    }
    const uint64_t names_hash = siphash(1, 3, 0, 0, names);
    uint64_t state = seed;
    for (uint64_t i = 0; i < n; ++i) {
        std::string block;
        put_u64(block, state);
        put_u64(block, names_hash);
        state = siphash(1, 3, 0, 0, block);
        uint64_t j = i + state % (n - i);
        std::swap(tests[i], tests[j]);
    }
}

}  // namespace runner
