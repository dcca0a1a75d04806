/*
 * An explicit colour mode wins; Auto gives colour only when output is captured and stdout is a
 * terminal.
 */
#include "runner/options/options.h"

namespace runner {

bool use_color(const RunOptions& options, bool stdout_is_terminal) {
    switch (options.color) {
        case ColorMode::Always: return true;
        case ColorMode::Never: return false;
        case ColorMode::Auto: break;
    }
    return !options.no_capture && stdout_is_terminal;
}

}  // namespace runner
