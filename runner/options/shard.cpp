// The sharding protocol of build systems that split one test executable over
// several processes: each process is told the number of parts and its own.
#include "runner/options/number.h"
#include "runner/options/options.h"

namespace runner {
namespace {

struct Names {
    const char* total;
    const char* index;
};

std::string quoted(const std::string& value) { return "`" + value + "`"; }

}  // namespace

ShardRead read_shard(const EnvLookup& env) {
    ShardRead read;
    Names names{"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX"};
    std::optional<std::string> total = env(names.total);
    std::optional<std::string> index = env(names.index);
    if (!total && !index) {
        names = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"};
        total = env(names.total);
        index = env(names.index);
    }
    for (const char* name : {"TEST_SHARD_STATUS_FILE", "GTEST_SHARD_STATUS_FILE"}) {
        read.status_file = env(name);
        if (read.status_file) {
            read.status_variable = name;
            break;
        }
    }
    if (!total && !index) return read;

    auto both = [&](const char* set, const std::string& value, const char* unset) {
        return std::string(set) + " is " + quoted(value) + " but " + unset +
               " is not set; set both or neither";
    };
    if (!index) {
        read.error = both(names.total, *total, names.index);
        return read;
    }
    if (!total) {
        read.error = both(names.index, *index, names.total);
        return read;
    }
    NumberRead n = read_unsigned(*total);
    if (!n.value || *n.value == 0) {
        read.error =
            std::string(names.total) + " must be a whole number above 0, got: " + quoted(*total);
        return read;
    }
    NumberRead i = read_unsigned(*index);
    if (!i.value || *i.value >= *n.value) {
        read.error = std::string(names.index) + " must be a whole number below " + names.total +
                     " (" + std::to_string(*n.value) + "), got: " + quoted(*index);
        return read;
    }
    read.shard = Shard{*i.value, *n.value};
    return read;
}

}  // namespace runner
