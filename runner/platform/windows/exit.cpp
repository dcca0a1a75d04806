/*
 * Ends the process through ExitProcess, passing the status on as unsigned.
 */
#include "runner/platform/windows/win.h"

#include "runner/platform/lifetime.h"

namespace runner::platform::lifetime {

void os_exit(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace runner::platform::lifetime
