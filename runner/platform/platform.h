// Every platform header at once, while the includes move to the headers of
// the concerns they use; each one is implemented by the posix/ and windows/
// .cpp files of its own name.
#pragma once

#include "runner/platform/backtrace.h"
#include "runner/platform/clock.h"
#include "runner/platform/console.h"
#include "runner/platform/console_colors.h"
#include "runner/platform/env.h"
#include "runner/platform/exit.h"
#include "runner/platform/exit_values.h"
#include "runner/platform/files.h"
#include "runner/platform/os_error.h"
#include "runner/platform/process.h"
#include "runner/platform/program_lookup.h"
#include "runner/platform/remove_tree.h"
#include "runner/platform/replacing_file.h"
#include "runner/platform/signals.h"
#include "runner/platform/temp_dir.h"
#include "runner/platform/test_processes.h"
#include "runner/platform/threads.h"
#include "runner/platform/tree_listing.h"
