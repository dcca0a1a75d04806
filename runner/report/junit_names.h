// The class name and test name a JUnit report gives a test, from its name
// and kind (both JUnit forms name tests alike).
#pragma once

#include <string_view>

#include "runner/test_descriptor.h"

namespace runner {

struct CaseNames {
    std::string_view class_name;
    std::string_view test_name;
};

CaseNames case_names(std::string_view name, TestKind kind);

}  // namespace runner
