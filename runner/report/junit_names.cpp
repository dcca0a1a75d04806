#include "runner/report/junit_names.h"

#include "runner/text/text.h"

namespace runner {
namespace {

// Class name of a unit test whose name has no "::" path: the whole package.
constexpr std::string_view kPackageClass = "package";

}  // namespace

CaseNames case_names(std::string_view name, TestKind kind) {
    switch (kind) {
        case TestKind::Integration: return {"integration", name};
        case TestKind::Unit: {
            size_t last = name.rfind("::");
            if (last == std::string_view::npos) return {kPackageClass, name};
            return {name.substr(0, last), name.substr(last + 2)};
        }
        case TestKind::DocExample: {
            // "<path> - <item>"; with more separators the item keeps the rest,
            // and a name without one stands for the whole package.
            size_t sep = name.find(" - ");
            if (sep == std::string_view::npos) return {kPackageClass, trim_ascii_space(name)};
            return {trim_ascii_space(name.substr(0, sep)), trim_ascii_space(name.substr(sep + 3))};
        }
        case TestKind::Unspecified: break;
    }
    return {"unknown", name};
}

}  // namespace runner
