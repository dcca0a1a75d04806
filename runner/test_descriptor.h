// One entry of a static test table: what the runner names, filters,
// describes and classifies.
#pragma once

#include <cstdint>
#include <string_view>

namespace runner {

enum class TestKind : uint8_t { Unit, Integration, DocExample, Unspecified };

struct ExpectedFailure {
    enum class Mode : uint8_t { None, Any, WithText };
    Mode mode = Mode::None;
    std::string_view text;  // used with WithText
};

// A test entry returns a termination status: 0 is success.
using TestFn = int (*)();

struct TestDescriptor {
    std::string_view name;
    bool ignore = false;
    bool has_ignore_message = false;
    std::string_view ignore_message;
    std::string_view source_path;
    uint64_t start_line = 0;
    uint64_t start_col = 0;
    uint64_t end_line = 0;
    uint64_t end_col = 0;
    ExpectedFailure expected_failure;
    bool build_failure_expected = false;
    bool build_only = false;
    TestKind kind = TestKind::Unspecified;
    TestFn test_fn = nullptr;  // nullptr: not a static test function
};

}  // namespace runner
