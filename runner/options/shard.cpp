// The sharding protocol of build systems that split one test executable over
// several processes: each process is told the number of parts and its own.
#include "runner/options/number.h"
#include "runner/options/options.h"

namespace runner {
namespace {

// Keeps the two variable names together, so that messages name the pair that was actually read.
struct Names {
    const char* total;
    const char* index;
};

std::string backquoted(const std::string& value) { return "`" + value + "`"; }

}  // namespace

// Settles which pair of variables applies, then checks the total before the index, since the index
// is measured against it. A total of 4 with index 1 gives Shard{1, 4}.
Result<ShardSettings> read_shard(const EnvLookup& env) {
    ShardSettings read;
    const auto refused = [](std::string message) {
        return custom_error(ErrorKind::InvalidInput, std::move(message));
    };
    Names names{"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX"};
    std::optional<std::string> total = env(names.total);
    std::optional<std::string> index = env(names.index);
    // The second pair is tried only when both TEST_ variables are unset. If just one is set, it is
    // refused below as half set, even when the GTEST_ pair is complete.
    if (!total && !index) {
        names = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"};
        total = env(names.total);
        index = env(names.index);
    }
    // The first name that is set wins, even with an empty value. This comes before the return
    // below, so a status file is reported without sharding too.
    for (const char* name : {"TEST_SHARD_STATUS_FILE", "GTEST_SHARD_STATUS_FILE"}) {
        read.status_file = env(name);
        if (read.status_file) {
            read.status_variable = name;
            break;
        }
    }
    if (!total && !index) return read;

    auto both = [&](const char* set, const std::string& value, const char* unset) {
        return std::string(set) + " is " + backquoted(value) + " but " + unset +
               " is not set; set both or neither";
    };
    if (!index) return refused(both(names.total, *total, names.index));
    if (!total) return refused(both(names.index, *index, names.total));
    Result<uint64_t> n = read_unsigned(*total);
    // Zero is refused here so that the message blames the total; further down, every index would
    // fail against it.
    if (!n || *n == 0) {
        return refused(std::string(names.total) +
                       " must be a whole number above 0, got: " + backquoted(*total));
    }
    Result<uint64_t> i = read_unsigned(*index);
    // Indexes count from 0, so with a total of 4 the last valid one is 3.
    if (!i || *i >= *n) {
        return refused(std::string(names.index) + " must be a whole number below " + names.total +
                       " (" + std::to_string(*n) + "), got: " + backquoted(*index));
    }
    read.shard = Shard{*i, *n};
    return read;
}

}  // namespace runner
