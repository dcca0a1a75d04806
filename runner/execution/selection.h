// Which tests of the table a run or a listing takes, and in which order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runner/options/options.h"
#include "runner/test_descriptor.h"

namespace runner {

struct Selection {
    std::vector<TestDescriptor> tests;  // table order, ignore flags as selected
    uint64_t filtered_out = 0;
};

// Name filters, skip filters, expected-failure exclusion, ignored mode,
// then the shard's part (the others count as filtered out).
Selection select_tests(std::span<const TestDescriptor> table, const RunOptions& options);

// Reorders the tests deterministically for a seed and the list of names.
void shuffle_tests(std::vector<TestDescriptor>& tests, uint64_t seed);

}  // namespace runner
