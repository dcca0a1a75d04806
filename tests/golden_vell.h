// The golden suite: fixture, checks and the static table of tests.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "runner/platform/process.h"
#include "runner/platform/temp_dir.h"
#include "runner/test_descriptor.h"
#include "runner/text/text.h"

namespace golden {

// ---- fixture ----
struct ToolOutput {
    std::optional<uint32_t> status;  // none when the child had no exit value
    std::optional<int> signal;       // the signal that ended it, when known
    std::string stdout_bytes;
    std::string stderr_bytes;
    runner::platform::Command command;  // as it was run
    // The exit value read as signed 32-bit; -1 when there is none.
    int32_t exit_code() const;
};

// A test's private home: when it goes, the folder with everything in it
// goes; with GOLDEN_KEEP_HOME=1 the folder of a test failing through it (a
// failure unwinding past it) stays, and the failure output says where
// (golden_keep.h). The processes the test's tools started are the runner's
// to end.
class Home {
public:
    explicit Home(runner::platform::TempDir dir) : dir_(std::move(dir)) {}
    Home(Home&&) noexcept = default;
    Home& operator=(Home&&) = delete;
    ~Home();
    const std::string& path() const { return dir_.path(); }

private:
    runner::platform::TempDir dir_;
    int unwinding_ = std::uncaught_exceptions();  // failures in flight when it was made
};

using ToolCommand = runner::platform::Command;

std::string project_root();
std::string default_tool_path();
std::string slash_path(const std::string& path);
// The text as one bash word: quoted only when it holds a character outside
// A-Za-z0-9_./:+@%=,- (or is empty), so an ordinary path stays as it is.
std::string bash_word(const std::string& text);
Home make_home();
ToolCommand tool_command(const std::string& home_path);
// `pipeline` holds "{}" where the tool's path text goes.
ToolCommand shell_command(const std::string& home_path, std::string_view pipeline);
// A run still going after GOLDEN_TOOL_TIMEOUT fails the test at loc.
runner::Result<ToolOutput> run(ToolCommand command,
                               std::source_location loc = std::source_location::current());

// ---- golden files ----
std::string golden_dir();
int32_t expected_exit_code(std::string_view case_name);
std::string expected_stdout(std::string_view case_name);
// The message of a stdout mismatch: "assertion `left == right` failed",
// then both sides as lists of byte values ("[108, 105, ...]").
std::string stdout_mismatch_message(std::string_view left, std::string_view right);

enum class IntErrorKind { Empty, InvalidDigit, TooLarge, TooSmall };
// The exit-code file's number rules (after trimming).
std::optional<int32_t> parse_i32(std::string_view text, IntErrorKind* kind);
// Trimming: Unicode White_Space at either end.
using runner::trim_white_space;

// ---- the table ----

// Registers the test whose body follows, with its name, its function and
// where its name stands in the source: the compiler's line, and the column
// just after "GOLDEN_TEST(".
//   GOLDEN_TEST(golden_setup) { ...; return 0; }
#define GOLDEN_TEST(name)                                                        \
    static int name();                                                           \
    static const ::golden::Registration name##_registration{#name, name, __LINE__}; \
    static int name()
inline constexpr uint64_t kTestNameColumn = sizeof("GOLDEN_TEST(");
struct Registration {
    Registration(std::string_view name, runner::TestFn fn, uint64_t line);
};
// Every registered test, in ascending byte order of names.
std::span<const runner::TestDescriptor> test_table();

}  // namespace golden
