// TEST_BACKTRACE: what follows a failure message. It never refuses: unset
// or "0" is the one-line note, "full" the whole backtrace, anything else
// the short one.
#include "runner/options/options.h"

namespace runner {

BacktraceStyle read_backtrace_style(const EnvLookup& env) {
    std::optional<std::string> value = env("TEST_BACKTRACE");
    if (!value || *value == "0") return BacktraceStyle::Note;
    return *value == "full" ? BacktraceStyle::Full : BacktraceStyle::Short;
}

}  // namespace runner
