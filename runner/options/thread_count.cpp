#include "runner/options/number.h"
#include "runner/options/options.h"
#include "runner/platform/platform.h"

namespace runner {

ThreadCountRead read_thread_count(const RunOptions& options, const EnvLookup& env,
                                  unsigned logical_processors) {
    if (options.test_threads) return {options.test_threads, {}};
    if (auto value = env("TEST_THREADS")) {
        NumberRead read = read_unsigned(*value);
        if (!read.value || *read.value == 0) {
            return {std::nullopt,
                    "TEST_THREADS is `" + *value + "`, should be a positive integer."};
        }
        return {read.value, {}};
    }
    return {logical_processors > 0 ? logical_processors : 1, {}};
}

}  // namespace runner
