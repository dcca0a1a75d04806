// The Windows system headers, in one place, so that every source sees them
// with the same settings: without the rarely used parts and without the
// min/max macros that clash with the standard library. Internal to the
// Windows side of the platform layer and its self-tests; include it first.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <sddl.h>      // security descriptors as text
#include <shellapi.h>  // CommandLineToArgvW
