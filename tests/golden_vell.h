// The golden suite: fixture, checks and the static table of tests.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "runner/platform/process.h"
#include "runner/platform/temp_dir.h"
#include "runner/test_descriptor.h"
#include "runner/text/text.h"
#include "tests/golden_base.h"

namespace golden {

// ---- homes and tool runs (the fixture below is made of them) ----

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

std::string default_tool_path();
std::string slash_path(const std::string& path);
Home make_home();
ToolCommand tool_command(const std::string& home_path);
// `pipeline` holds "{}" where the tool's path text goes.
ToolCommand shell_command(const std::string& home_path, std::string_view pipeline);
// A run still going after GOLDEN_TOOL_TIMEOUT fails the test at loc.
runner::Result<ToolOutput> run(ToolCommand command,
                               std::source_location loc = std::source_location::current());

// ---- golden files ----
int32_t expected_exit_code(std::string_view case_name);
std::string expected_stdout(std::string_view case_name);
// The message of a stdout mismatch: "assertion `left == right` failed",
// then both sides as lists of byte values ("[108, 105, ...]"), up to five
// bytes of text for each byte of output. Written in one pass into a string
// with room beyond it for the failure's first line and note, which the
// capture puts around it in that same storage: a large output's message is
// then never copied nor grown on its way to the report.
std::string stdout_mismatch_message(std::string_view left, std::string_view right);

enum class IntErrorKind { Empty, InvalidDigit, TooLarge, TooSmall };
// The exit-code file's number rules (after trimming).
std::optional<int32_t> parse_i32(std::string_view text, IntErrorKind* kind);
// Trimming: Unicode White_Space at either end.
using runner::trim_white_space;

// ---- the fixture ----

// What each test's block is the body of (as with a test fixture class):
// the test's own home, made before the block runs and gone after it, and
// the tool runs and checks of its case. The test golden_<case> is judged
// against the golden files <case>.exitcode and <case>.stdout. Every
// failure is reported at the block's line and column of the call.
class GoldenTest {
public:
    explicit GoldenTest(std::string_view test_name);

protected:
    using Args = std::initializer_list<std::string_view>;
    using Loc = std::source_location;

    // `vell <args>` in the home. A tool that did not start fails the test:
    // "failed to run vell.sh <args>: <why>", or `failing` in the place of
    // the text before the colon.
    ToolOutput run(Args args, std::string_view failing = {}, Loc loc = Loc::current());
    // The bash pipeline in the home, "{}" where the tool's path goes; a tool
    // that did not start fails the test with "<failing>: <why>".
    ToolOutput run_shell(std::string_view pipeline, std::string_view failing,
                         Loc loc = Loc::current());
    // `vell <args>` accepted whatever it does (not starting included), short
    // of a hang.
    void run_unjudged(Args args, Loc loc = Loc::current());

    // The run's exit code, and its stdout, against the case's golden files
    // (recorded instead with GOLDEN_UPDATE=1).
    void check_exit_code(const ToolOutput& out, Loc loc = Loc::current());
    // The output is let go before a mismatch is reported (the message is
    // all the report needs).
    void check_stdout(ToolOutput& out, Loc loc = Loc::current());

    const std::string case_name;  // the test's name without "golden_"
    Home home = make_home();
};

// ---- the table ----

// Registers the test whose block follows, with its name, its function and
// where its name stands in the source: the compiler's line, and the column
// just after "GOLDEN_TEST(". The block is the body of a member function of
// a GoldenTest made afresh for the run:
//   GOLDEN_TEST(golden_stop_all) { ToolOutput out = run({"stop", "--all"}); ... }
#define GOLDEN_TEST(name)                                                          \
    namespace {                                                                    \
    struct name##_test : ::golden::GoldenTest {                                    \
        name##_test() : GoldenTest(#name) {}                                       \
        void body();                                                               \
    };                                                                             \
    int name() {                                                                   \
        name##_test test;                                                          \
        test.body();                                                               \
        return 0;                                                                  \
    }                                                                              \
    const ::golden::Registration name##_registration{#name, name, __LINE__};       \
    }                                                                              \
    void name##_test::body()
inline constexpr uint64_t kTestNameColumn = sizeof("GOLDEN_TEST(");
struct Registration {
    Registration(std::string_view name, runner::TestFn fn, uint64_t line);
};
// Every registered test, in ascending byte order of names.
std::span<const runner::TestDescriptor> test_table();

}  // namespace golden
