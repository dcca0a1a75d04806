/*
 * Picks the tests a run or listing works on from the static table, and puts them in a
 * seed-determined order. Selection narrows by name, then by expected failure and ignore mode, and
 * takes the shard's part last. Shuffling is a separate step on the finished list, so it changes
 * order but not membership.
 */
#include "runner/execution/selection.h"

#include <algorithm>

#include "runner/execution/siphash.h"

namespace runner {
namespace {

bool matches(std::string_view name, const std::string& filter, bool exact) {
    return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& filters, bool exact) {
    return std::any_of(filters.begin(), filters.end(),
                       [&](const std::string& f) { return matches(name, f, exact); });
}

// Shifts fix the order at low byte first whatever the host's byte order: 0x0102 becomes 02 01 and
// six zero bytes.
void put_u64(std::string& bytes, uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

Selection select_tests(std::span<const TestDescriptor> table, const RunOptions& options) {
    Selection sel;
    // Each descriptor is a copy, so clearing its ignore flag below leaves the table as it was.
    for (TestDescriptor t : table) {
        if (!options.filters.empty() &&
            !matches_any(t.name, options.filters, options.filter_exact)) {
            continue;
        }
        if (matches_any(t.name, options.skip, options.filter_exact)) continue;
        if (options.exclude_should_panic &&
            t.expected_failure.mode != ExpectedFailure::Mode::None) {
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
    // Counts the tests of other shards too, not just those the filters dropped.
    sel.filtered_out = table.size() - sel.tests.size();
    return sel;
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
    // The hash covers count, names and their order, so a seed repeats an order only for the same
    // list.
    const uint64_t names_hash = siphash(1, 3, 0, 0, names);
    uint64_t state = seed;
    for (uint64_t i = 0; i < n; ++i) {
        std::string block;
        put_u64(block, state);
        put_u64(block, names_hash);
        state = siphash(1, 3, 0, 0, block);
        // Swaps only with the unplaced tail: with n = 5 and i = 3, j is 3 or 4. The divisor stays
        // at least 1 because i < n.
        uint64_t j = i + state % (n - i);
        std::swap(tests[i], tests[j]);
    }
}

}  // namespace runner
