/*
 * Hands a malformed setting's message over to internal_failure.
 */
#include "runner/options/stop.h"

#include "runner/failure/failure.h"

namespace runner {

void stop_for_setting(std::string message) { internal_failure(std::move(message)); }

}  // namespace runner
