// The golden suite: each test runs `vell` in a private home and judges what
// it did against the recorded files under tests/golden/vell.
#include "tests/golden_vell.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "runner/failure/capture.h"
#include "runner/failure/failure.h"
#include "runner/platform/env.h"
#include "runner/platform/files.h"
#include "runner/platform/process.h"
#include "runner/platform/program_lookup.h"
#include "runner/platform/signals.h"
#include "runner/platform/temp_dir.h"
#include "runner/text/byte_list.h"
#include "runner/text/text.h"
#include "tests/golden_explain.h"
#include "tests/golden_flow.h"
#include "tests/golden_keep.h"

namespace golden {

using runner::raise_failure;
using runner::Result;
using std::source_location;
namespace platform = runner::platform;

// ---------------------------------------------------- homes and tool runs

std::string default_tool_path() {
    std::string path = project_root();
    for (const char* part : {"target", "debug", "vell"}) path = platform::join_path(path, part);
    return path + platform::executable_suffix();
}

std::string slash_path(const std::string& path) { return platform::slash_text(path); }

namespace {

// Stops the test with the unexpected-error form when a step failed.
template <class T>
T expect_ok(Result<T> result, source_location loc = source_location::current()) {
    if (!result) {
        raise_failure("expected a success value, found an error: " + describe(result.error()), loc);
    }
    if constexpr (!std::is_void_v<T>) return std::move(result.value());
}

// The path text inside a JSON string: quotes, backslashes and control
// characters escaped; an ordinary path is unchanged.
std::string json_string_body(const std::string& text) { return runner::json_escape(text); }

std::string settings_text(const std::string& tool_text) {
    std::string p = json_string_body(tool_text);
    return R"({"env":{"VELL":")" + p + R"(","LIVE":")" + p + R"( live"},"hooks":{}})";
}

// The tool judged: VELL_BINARY as the system gives it (never ignored, also
// when empty or not UTF-8), read afresh each time; else the default location.
std::string tool_path() {
    return platform::env_var_os("VELL_BINARY").value_or(default_tool_path());
}

// The path as bash must see it to start it: "/" for "\\" where that is the
// separator, and every other byte as it is (no lossy decoding).
std::string shell_path_text(std::string path) {
    if (platform::path_separator() == '\\') {
        for (char& c : path) {
            if (c == '\\') c = '/';
        }
    }
    return path;
}

void set_tool_env(ToolCommand& command, const std::string& home_path, const std::string& tool) {
    std::string text = slash_path(tool);
    command.env = {{"HOME", home_path},
                   {"USERPROFILE", home_path},
                   {"KIV_HOME", platform::join_path(home_path, ".kiv")},
                   {"VELL", text},
                   {"LIVE", text + " live"}};
}

}  // namespace

Home::~Home() {
    if (path().empty()) return;
    if (!flow_settings().keep_home) return;
    std::vector<ToolCommand> runs = take_tool_runs(path());
    if (std::uncaught_exceptions() > unwinding_) keep_failed_home(dir_, runs);
}

Home make_home() {
    Home home{expect_ok(platform::TempDir::create())};
    std::string mivra = platform::join_path(home.path(), ".mivra");
    expect_ok(platform::create_dir_all(mivra));
    std::string text = settings_text(slash_path(tool_path()));
    std::string settings = platform::join_path(mivra, "settings.json");
    expect_ok(platform::write_file(settings, text));
    return home;
}

ToolCommand tool_command(const std::string& home_path) {
    std::string tool = tool_path();
    ToolCommand command;
    command.program = tool;
    set_tool_env(command, home_path, tool);
    return command;
}

namespace {

// What bash reads about itself from its environment that can change how a
// pipeline runs: its start files (BASH_ENV, and ENV where it reads one), its
// options (SHELLOPTS, BASHOPTS: job control, noexec, xtrace, ...), its
// compatibility level, the names its command search passes over, and the
// functions exported to it (one named exec or echo takes that command's
// place). Each means nothing when empty. POSIXLY_CORRECT counts when merely
// present, so it cannot be emptied; bash's POSIX mode leaves these
// pipelines as they are.
bool is_shell_setting(std::string_view name) {
    for (std::string_view own :
         {"BASH_ENV", "ENV", "SHELLOPTS", "BASHOPTS", "BASH_COMPAT", "EXECIGNORE"}) {
        if (name == own) return true;
    }
    return name.starts_with("BASH_FUNC_");
}

// Whether a run is a pipeline of shell_command.
bool is_shell_form(const ToolCommand& command) {
    const std::vector<std::string>& args = command.args;
    return command.program == "bash" && args.size() >= 2 && args[args.size() - 2] == "-c";
}

}  // namespace

ToolCommand shell_command(const std::string& home_path, std::string_view pipeline) {
    std::string tool = tool_path();
    ToolCommand command;
    command.program = "bash";
    set_tool_env(command, home_path, tool);
    // bash starts with its own settings emptied, and `env` hands them to the
    // tool as they are: the tool's environment is the direct runs' one.
    // Without any, the pipeline is as ever.
    std::string handed, names;
    std::vector<std::string> seen;
    for (const std::string& name : platform::env_names()) {
        if (!is_shell_setting(name) || std::find(seen.begin(), seen.end(), name) != seen.end()) {
            continue;
        }
        std::optional<std::string> value = platform::env_var_os(name.c_str());
        if (!value) continue;
        seen.push_back(name);
        command.env.emplace_back(name, "");
        handed += bash_word(name + "=" + *value) + " ";
        names += (names.empty() ? "" : ", ") + runner::utf8_lossy(name);
    }
    std::string word = bash_word(shell_path_text(tool));
    if (!handed.empty()) {
        // env takes every word with a '=' for a variable, never for the tool.
        if (word.find('=') != std::string::npos) {
            raise_failure("the tool's path holds '=', so `env` cannot start it with bash's own "
                          "settings from the environment (" + names +
                          "); unset them, or name the tool by a path without '='");
        }
        word = "env " + handed + word;
    }
    std::string text(pipeline);
    size_t slot = text.find("{}");
    // The pipeline's last command runs in bash itself (lastpipe) and takes
    // its place (exec): the process waited for is the tool, so its own end
    // (a signal included) is seen, not bash's 128 + n.
    text.replace(slot, 2, "exec " + word);
    command.args = {"-O", "lastpipe", "-c", text};
    return command;
}

namespace {

// A pipeline whose exec failed: it ended with 126 or 127, having written
// nothing but what bash (or env) says then: lines naming the tool, or env
// that bash could not find.
bool exec_failed(const platform::ProcessOutput& out, const std::string& tool_text,
                 bool via_env) {
    if (!out.exit_value || (*out.exit_value != 126 && *out.exit_value != 127)) return false;
    const std::string& err = out.stderr_bytes;
    if (!out.stdout_bytes.empty() || err.empty() || !err.ends_with('\n')) return false;
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        std::string_view line = std::string_view(err).substr(at, end - at);
        if (!line.starts_with("bash: ") && !line.starts_with("env: ")) return false;
        bool no_env = via_env && line.starts_with("bash: ") && line.find(": env: ") != line.npos;
        if (line.find(tool_text) == std::string_view::npos && !no_env) return false;
        at = end + 1;
    }
    return true;
}

// A tool that did not start: an error, never a run whose code is judged or recorded.
runner::Error not_started(const std::string& why, bool not_found, const ToolCommand& command,
                          const std::string& tool) {
    runner::Error error = runner::custom_error(
        not_found ? runner::ErrorKind::NotFound : runner::ErrorKind::PermissionDenied,
        "the tool did not start: " + runner::utf8_lossy(why));
    return start_failure(std::move(error), command, tool);
}

}  // namespace

Result<ToolOutput> run(ToolCommand command, source_location loc) {
    const FlowSettings& flow = flow_settings();
    command.output_grace_ms = flow.output_grace_ms;
    command.timeout = flow.tool_timeout;
    command.output_limit = flow.output_limit;
    note_tool_run(command);
    const bool shell = is_shell_form(command);
    const std::string tool = tool_path();
    if (shell) {
        // What bash would fail to start is not started: the same look the
        // direct runs' failures get.
        platform::ProgramLookup lookup = platform::look_up_program(shell_path_text(tool));
        if (!lookup.problem.empty()) {
            bool missing = lookup.path.empty() || lookup.problem.starts_with("no ") ||
                           lookup.problem.starts_with("its #!") ||
                           lookup.problem.starts_with("a part of");
            return not_started(tool + ": " + lookup.problem, missing, command, tool);
        }
    }
    Result<platform::ProcessOutput> out = platform::run_process(command);
    if (!out) return start_failure(out.error(), command);
    // bash was given emptied settings: the pipeline hands them over through env.
    const bool via_env = std::any_of(command.env.begin(), command.env.end(),
                                     [](const auto& var) { return is_shell_setting(var.first); });
    if (shell && exec_failed(*out, shell_path_text(tool), via_env)) {
        // It went away in between, or fails in a way no look shows (a
        // binary of another system): bash's own words say why.
        std::string why = out->stderr_bytes.substr(0, out->stderr_bytes.find('\n'));
        return not_started(why, *out->exit_value == 127, command, tool);
    }
    if (out->output_left_open) {
        runner::write_note("note: `" + command_line_text(command) +
                           "` exited, but a process it left behind still held its output " +
                           std::to_string(command.output_grace_ms) +
                           " ms later; the rest of its output was not read\n");
    }
    ToolOutput result{out->exit_value, out->signal, std::move(out->stdout_bytes),
                      std::move(out->stderr_bytes), std::move(command)};
    const std::optional<platform::OutputStream> over = out->over_limit;
    if (over || out->timed_out) {
        const bool over_stdout = over == platform::OutputStream::Stdout;
        const std::string why =
            over ? "wrote more than " + output_limit_words(flow) + " to its " +
                       (over_stdout ? "stdout" : "stderr")
                 : "was still running when GOLDEN_TOOL_TIMEOUT (" +
                       runner::utf8_lossy(flow.tool_timeout_text) + " s) ran out";
        // The output cut at the limit says so; the other is what came.
        const char* cut = " up to the limit";
        std::string message =
            "`" + command_line_text(result.command) + "` " + why +
            // It claims what was ended: everything the tool started where
            // the runner owns its descendants, else its process group.
            (out->descendants_ended ? "; it was ended with every process it started\n"
                                    : "; it was ended with its process group\n") +
            output_block(std::string("stdout") + (over && over_stdout ? cut : " so far"),
                         result.stdout_bytes) +
            output_block(std::string("stderr") + (over && !over_stdout ? cut : " so far"),
                         result.stderr_bytes);
        message.pop_back();  // a failure message ends without a line break
        raise_failure(message + explanation(result, {}), loc);
    }
    return result;
}

// ----------------------------------------------------------------- checks

std::optional<int32_t> parse_i32(std::string_view text, IntErrorKind* kind) {
    if (text.empty()) return *kind = IntErrorKind::Empty, std::nullopt;
    bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
    if (text.empty()) return *kind = IntErrorKind::InvalidDigit, std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return *kind = IntErrorKind::InvalidDigit, std::nullopt;
        value = value * 10 + (c - '0');
        if (!negative && value > 2147483647LL) return *kind = IntErrorKind::TooLarge, std::nullopt;
        if (negative && value > 2147483648LL) return *kind = IntErrorKind::TooSmall, std::nullopt;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

namespace {

const char* int_error_text(IntErrorKind kind) {
    switch (kind) {
        case IntErrorKind::Empty: return "cannot parse a number from empty text";
        case IntErrorKind::InvalidDigit: return "invalid digit in number";
        case IntErrorKind::TooLarge: return "number too large for a 32-bit signed integer";
        case IntErrorKind::TooSmall: return "number too small for a 32-bit signed integer";
    }
    return "";
}

// An exit-code file is a few bytes; anything near this is not one.
constexpr uint64_t kMaxExitCodeFile = 1024 * 1024;

std::string read_golden(const std::string& path, bool as_text,
                        source_location loc = source_location::current()) {
    // A golden stdout larger than a run may hold can match no run: it is
    // refused without being read.
    const FlowSettings& flow = flow_settings();
    Result<std::string> bytes =
        platform::read_file(path, as_text ? kMaxExitCodeFile : flow.output_limit);
    if (!bytes && !as_text && bytes.error().kind == runner::ErrorKind::InvalidData) {
        bytes = runner::custom_error(runner::ErrorKind::InvalidData,
                                     "the file is larger than " + output_limit_words(flow));
    }
    if (bytes && as_text && !runner::is_valid_utf8(*bytes)) {
        bytes = runner::custom_error(runner::ErrorKind::InvalidData,
                                     "stream did not contain valid UTF-8");
    }
    if (!bytes) raise_failure(golden_read_failure(path, bytes.error()), loc);
    return std::move(bytes.value());
}

// A failed start becomes the case's own text plus the error's diagnostics.
ToolOutput started(Result<ToolOutput> result, std::string_view text,
                   source_location loc = source_location::current()) {
    if (!result) raise_failure(std::string(text) + ": " + describe(result.error()), loc);
    return std::move(result.value());
}

void check_exit_code(const ToolOutput& out, std::string_view case_name,
                     source_location loc = source_location::current()) {
    if (flow_settings().update) {
        if (!has_exit_code(out)) {
            raise_failure(std::string(case_name) + ".exitcode not recorded: " +
                              no_exit_code_text(out) +
                              explanation(out, {.show_stderr = true}),
                          loc);
        }
        return record_golden(std::string(case_name) + ".exitcode",
                             std::to_string(out.exit_code()) + "\n", loc);
    }
    int32_t left = out.exit_code();
    int32_t right = expected_exit_code(case_name);
    // A run without an exit value (a crash, a kill) matches no golden code,
    // not even -1.
    if (left != right || !out.status) {
        std::string message = "assertion `left == right` failed: exit code mismatch for " +
                              std::string(case_name) + "\n  left: " + std::to_string(left) +
                              "\n right: " + std::to_string(right);
        if (out.signal) message += "\nthe tool was ended by " + signal_text(*out.signal);
        std::string golden = std::string(case_name) + ".exitcode";
        raise_failure(message + explanation(out, {.golden_path = platform::join_path(golden_dir(), golden),
                                                  .show_stderr = true}),
                      loc);
    }
}

}  // namespace

// Written in one pass, its size counted first (runner::byte_list_size).
std::string stdout_mismatch_message(std::string_view left, std::string_view right) {
    constexpr std::string_view head = "assertion `left == right` failed\n  left: ";
    constexpr std::string_view middle = "\n right: ";
    const size_t size =
        head.size() + runner::byte_list_size(left) + middle.size() + runner::byte_list_size(right);
    // Room beyond the message: for the last block's writes, and for the
    // failure's first line and note, which CaptureBuffer::take puts around
    // the message in this same storage (a self-test holds it to that).
    std::string text;
    text.reserve(size + 5 * runner::kByteListBlock + 512);
    text += head;
    runner::append_byte_list(text, left);
    text += middle;
    runner::append_byte_list(text, right);
    return text;
}

namespace {

// The tool's output is let go before the message is reported: from then on
// the message is all the report needs (it is not copied on its way there),
// and holding the output beside it would only add to the peak.
void check_stdout(ToolOutput& out, std::string_view case_name,
                  source_location loc = source_location::current()) {
    if (flow_settings().update) {
        return record_golden(std::string(case_name) + ".stdout", out.stdout_bytes, loc);
    }
    std::string expected = expected_stdout(case_name);
    if (out.stdout_bytes != expected) {
        std::string path = platform::join_path(golden_dir(), std::string(case_name) + ".stdout");
        std::string message = stdout_mismatch_message(out.stdout_bytes, expected);
        message += explanation(out, {.golden_path = path, .golden_stdout = expected});
        std::string().swap(out.stdout_bytes);
        raise_failure(std::move(message), loc);
    }
}

// Markers are looked for in the stderr decoded as UTF-8 (lossily). It is
// decoded straight into the failure message, which has room up front for
// the rest of it: a large stderr is then held twice (as it came and in the
// message), never more.
void check_marker(const ToolOutput& out, std::string_view marker, std::string_view message,
                  source_location loc = source_location::current()) {
    constexpr size_t kExplanationRoom = 8 * kExplainMaxBytes, kHeadRoom = 512;
    std::string text;
    text.reserve(message.size() + out.stderr_bytes.size() + kHeadRoom +
                 (flow_settings().explain ? kExplanationRoom : 0));
    text += message;
    runner::append_utf8_lossy(text, out.stderr_bytes);
    if (text.find(marker, message.size()) == std::string::npos) {
        text += explanation(out, {.show_stderr = true});
        raise_failure(std::move(text), loc);
    }
}

void check_true(bool value, std::string_view expression, const std::function<std::string()>& why = {},
                source_location loc = source_location::current()) {
    if (!value) raise_failure("assertion failed: " + std::string(expression) + (why ? why() : ""), loc);
}

}  // namespace

int32_t expected_exit_code(std::string_view case_name) {
    std::string path = platform::join_path(golden_dir(), std::string(case_name) + ".exitcode");
    std::string text = read_golden(path, true);
    IntErrorKind kind{};
    std::optional<int32_t> value = parse_i32(trim_white_space(text), &kind);
    if (!value) {
        raise_failure(std::string("expected a success value, found an error: ") +
                      "exit code parse error: " + int_error_text(kind));
    }
    return *value;
}

std::string expected_stdout(std::string_view case_name) {
    std::string path = platform::join_path(golden_dir(), std::string(case_name) + ".stdout");
    return read_golden(path, false);
}

// ---------------------------------------------------------------- the fixture

GoldenTest::GoldenTest(std::string_view test_name)
    : case_name(test_name.substr(test_name.starts_with("golden_") ? 7 : 0)) {}

namespace {

ToolCommand direct_command(const Home& home, std::initializer_list<std::string_view> args) {
    ToolCommand command = tool_command(home.path());
    for (std::string_view arg : args) command.args.emplace_back(arg);
    return command;
}

}  // namespace

ToolOutput GoldenTest::run(Args args, std::string_view failing, Loc loc) {
    std::string words = "failed to run vell.sh";
    for (std::string_view arg : args) words += " " + std::string(arg);
    return started(golden::run(direct_command(home, args), loc), failing.empty() ? words : failing,
                   loc);
}

ToolOutput GoldenTest::run_shell(std::string_view pipeline, std::string_view failing, Loc loc) {
    return started(golden::run(shell_command(home.path(), pipeline), loc), failing, loc);
}

void GoldenTest::run_unjudged(Args args, Loc loc) {
    (void)golden::run(direct_command(home, args), loc);
}

void GoldenTest::check_exit_code(const ToolOutput& out, Loc loc) {
    golden::check_exit_code(out, case_name, loc);
}

void GoldenTest::check_stdout(ToolOutput& out, Loc loc) {
    golden::check_stdout(out, case_name, loc);
}

// ------------------------------------------------------------------ table

namespace {

// Filled by the registrations, before main runs.
std::vector<runner::TestDescriptor>& registered() {
    static std::vector<runner::TestDescriptor> tests;
    return tests;
}

}  // namespace

Registration::Registration(std::string_view name, runner::TestFn fn, uint64_t line) {
    runner::TestDescriptor d;
    d.name = name;
    d.source_path = GOLDEN_VELL_SOURCE_PATH;
    d.start_line = line;
    d.start_col = kTestNameColumn;
    d.end_line = line;
    d.end_col = kTestNameColumn + name.size();
    d.kind = runner::TestKind::Integration;
    d.test_fn = fn;
    registered().push_back(d);
}

std::span<const runner::TestDescriptor> test_table() {
    // In ascending byte order of names, whatever the order in the source.
    static const bool sorted = [] {
        std::sort(registered().begin(), registered().end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        return true;
    }();
    (void)sorted;
    return registered();
}

}  // namespace golden

// ------------------------------------------------------------------ tests
// One block each, in any order: GOLDEN_TEST registers the block that
// follows, run as the body of a fresh GoldenTest (its own home; `run`,
// `run_shell` and the checks of its case). A new test is a new block at the
// end of this file, and its golden files (GOLDEN_UPDATE=1 records them).

using namespace golden;

GOLDEN_TEST(golden_list_empty) {
    ToolOutput out = run({"list"});
    check_exit_code(out);
    check_stdout(out);
    check_marker(out, "No online listeners. Pass --all to include offline.",
                 "list_empty stderr should contain the LIST-05 hint, got: ");
}

GOLDEN_TEST(golden_unknown_cmd) {
    ToolOutput out = run({"foobar"});
    check_exit_code(out);
    check_marker(out, "foobar", "unknown_cmd stderr should mention 'foobar', got: ");
    check_marker(out, "Usage:", "unknown_cmd stderr should contain 'Usage:', got: ");
}

GOLDEN_TEST(golden_stop_nonexistent) {
    ToolOutput out = run({"stop", "nosuchid"});
    check_exit_code(out);
    check_marker(out, "STOPPED:nosuchid",
                 "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: ");
}

GOLDEN_TEST(golden_cleanup_session_empty) {
    ToolOutput out = run({"cleanup-session"});
    check_exit_code(out);
}

GOLDEN_TEST(golden_session_resume_empty) {
    ToolOutput out = run({"session-resume"});
    check_exit_code(out);
}

GOLDEN_TEST(golden_setup) {
    ToolOutput out = run({"setup", "testid"});
    check_exit_code(out);
    check_marker(out, "READY:testid", "setup stderr should contain 'READY:testid', got: ");
    std::string ready = platform::join_path(home.path(), ".kiv/vellery/testid/ready");
    check_true(platform::path_exists(ready), "home.path().join(\".kiv/vellery/testid/ready\").exists()",
               [&] { return ready_file_explanation(out, home.path(), ready); });
}

GOLDEN_TEST(golden_deliver) {
    // Only the start matters: the exit code and output of this run are not judged.
    run({"setup", "recvr"}, "setup recvr failed");
    ToolOutput out = run_shell("echo 'hello world' | {} deliver recvr senderid", "deliver failed");
    check_exit_code(out);
    check_marker(out, "SENT:recvr", "deliver stderr should contain 'SENT:recvr', got: ");
    run_unjudged({"stop", "recvr"});
}

GOLDEN_TEST(golden_deliver_no_target) {
    ToolOutput out = run_shell("echo 'msg' | {} deliver nosuchid fromid", "deliver_no_target failed");
    check_exit_code(out);
    check_marker(out, "NO_PERCH:nosuchid",
                 "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: ");
}

GOLDEN_TEST(golden_stop_all) {
    ToolOutput out = run({"stop", "--all"});
    check_exit_code(out);
}
