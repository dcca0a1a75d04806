// Layout of the help text.
#pragma once

#include <string>

#include "runner/options/option_table.h"

namespace runner {

// The rows of one option: its name column padded to 24 characters (or
// broken onto its own line when longer), then the description wrapped at
// 54 characters with continuation rows indented by 24 spaces.
std::string help_row_group(const OptionEntry& entry);

}  // namespace runner
