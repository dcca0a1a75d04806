/*
 * Settles the thread count from the first source that answers: the option, then TEST_THREADS, then
 * the processor count.
 */
#include "runner/options/number.h"
#include "runner/options/options.h"

namespace runner {

Result<uint64_t> read_thread_count(const RunOptions& options, const EnvLookup& env,
                                   unsigned logical_processors) {
    if (options.test_threads) return *options.test_threads;
    if (auto value = env("TEST_THREADS")) {
        Result<uint64_t> read = read_unsigned(*value);
        // A parsed 0 is refused with the same error as text that fails to parse.
        if (!read || *read == 0) {
            return custom_error(ErrorKind::InvalidInput,
                                "TEST_THREADS is `" + *value + "`, should be a positive integer.");
        }
        return read;
    }
    // A processor count of 0 becomes 1.
    return uint64_t{logical_processors > 0 ? logical_processors : 1u};
}

}  // namespace runner
