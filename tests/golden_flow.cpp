// The workflow switches of the golden suite: reading them, and recording
// golden files from the tool (explaining a failure: golden_explain.cpp).
#include "tests/golden_flow.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "runner/failure/capture.h"
#include "runner/failure/failure.h"
#include "runner/platform/env.h"
#include "runner/platform/exit_values.h"
#include "runner/platform/files.h"
#include "runner/platform/replacing_file.h"
#include "runner/text/text.h"

namespace golden {

namespace platform = runner::platform;

// ---------------------------------------------------------------- settings

namespace {

// A switch: unset or "0" is off, "1" is on; any other value is refused.
std::optional<bool> read_switch(const char* name, std::string& error) {
    // An empty result means refused, with error filled in, while an engaged false means off, so
    // callers must test the optional before its value. A variable set to an empty string is
    // refused too, since it equals neither "0" nor "1".
    std::optional<std::string> value = platform::env_var_os(name);
    if (!value || *value == "0") return false;
    if (*value == "1") return true;
    error = std::string(name) + " must be 0 or 1, got: `" + runner::utf8_lossy(*value) + "`";
    return std::nullopt;
}

}  // namespace

std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text) {
    // Without a dot, find gives npos and substr(0, npos) takes the whole text. With two dots, as
    // in "1.2.3", the fraction becomes "2.3" and fails the digit check.
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
    // True for an empty string as well, so the empty cases are refused separately: ".5" by
    // whole.empty() and "5." by the check after it.
    auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || !digits(whole) || !digits(fraction)) return std::nullopt;
    if (dot != std::string_view::npos && fraction.empty()) return std::nullopt;
    // Leading zeros aside, more digits than the bound has means too large.
    whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
    // Seven digits keep the sum below 10^10 milliseconds, so the arithmetic cannot overflow before
    // the exact bound is checked at the end. For "0.5" nothing is left of whole here, and it
    // counts as zero.
    if (whole.size() > 7) return std::nullopt;
    long long ms = 0;
    for (char c : whole) ms = ms * 10 + (c - '0');
    ms *= 1000;
    // The first three fraction digits are hundreds, tens and units of a millisecond, missing ones
    // counting as zero: "2.5" gives 2000 + 500 = 2500, and "2.05" gives 2050.
    for (size_t i = 0; i < 3; ++i) {
        ms += (i < fraction.size() ? fraction[i] - '0' : 0) * (i == 0 ? 100 : i == 1 ? 10 : 1);
    }
    // A part of a millisecond still counts as one.
    if (fraction.size() > 3 && fraction.substr(3).find_first_not_of('0') != std::string_view::npos) {
        // Thus "0.0001" becomes 1 ms instead of a refused zero, and "1.0000" stays at 1000.
        ++ms;
    }
    // Checked after rounding up, so "1000000" passes but "1000000.0001" is one millisecond too
    // many. "0" and "0.000" are refused here.
    if (ms <= 0 || ms > kMaxToolTimeoutSeconds * 1000) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

std::optional<uint64_t> parse_byte_count(std::string_view text) {
    unsigned shift = 0;
    // Only one capital suffix is taken off. "1k" and "1KB" then fail the digit check, and a lone
    // "K" fails as empty.
    if (text.ends_with('K')) shift = 10;
    else if (text.ends_with('M')) shift = 20;
    else if (text.ends_with('G')) shift = 30;
    if (shift) text.remove_suffix(1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Leading zeros aside, more digits than the bound (1024G, 13 digits) means too large.
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    if (text.size() > 13) return std::nullopt;
    uint64_t count = 0;
    for (char c : text) count = count * 10 + static_cast<uint64_t>(c - '0');
    constexpr uint64_t kMost = uint64_t{1024} << 30;
    // The bound is shifted down rather than the count up, so the comparison happens before
    // anything could overflow. With G the bound is 2^40 >> 30 = 1024: "1024G" passes and "1025G"
    // is refused.
    if (count == 0 || count > (kMost >> shift)) return std::nullopt;
    return count << shift;
}

std::string output_limit_words(const FlowSettings& settings) {
    // An empty text stands for an unset variable. A value that was read is never empty, because
    // parse_byte_count refuses empty text.
    const bool set = !settings.output_limit_text.empty();
    const std::string bytes = std::to_string(settings.output_limit) + " bytes";
    const std::string given = set ? runner::utf8_lossy(settings.output_limit_text)
                                  : std::string(kDefaultOutputLimitText);
    // The value as given, then in bytes where it reads otherwise.
    if (given == std::to_string(settings.output_limit)) return "GOLDEN_OUTPUT_LIMIT (" + bytes + ")";
    return "GOLDEN_OUTPUT_LIMIT (" + given + " = " + bytes + (set ? "" : ", the default") + ")";
}

std::optional<uint32_t> parse_milliseconds(std::string_view text) {
    // Ten digits are as many as 4294967295 has, and any ten-digit number fits in 64 bits, so the
    // loop cannot overflow. Zero is accepted here, unlike in the other two parsers.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t ms = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        ms = ms * 10 + static_cast<uint64_t>(c - '0');
    }
    if (ms > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(ms);
}

runner::Result<FlowSettings> read_flow_settings() {
    std::string error;
    // Captures error by reference, so each call uses the text set just before it. The first
    // refused variable ends the reading, and later ones are not looked at.
    const auto refused = [&] { return runner::custom_error(runner::ErrorKind::InvalidInput, error); };
    FlowSettings settings;
    std::optional<bool> explain = read_switch("GOLDEN_EXPLAIN", error);
    if (!explain) return refused();
    std::optional<bool> update = read_switch("GOLDEN_UPDATE", error);
    if (!update) return refused();
    std::optional<bool> keep_home = read_switch("GOLDEN_KEEP_HOME", error);
    if (!keep_home) return refused();
    settings.explain = *explain;
    settings.update = *update;
    settings.keep_home = *keep_home;
    if (std::optional<std::string> text = platform::env_var_os("GOLDEN_TOOL_TIMEOUT")) {
        // The parsed result goes straight into the settings. A refused value leaves it empty, but
        // then the settings are dropped and the error is returned.
        settings.tool_timeout = parse_seconds(*text);
        if (!settings.tool_timeout) {
            error = "GOLDEN_TOOL_TIMEOUT must be a positive number of seconds (such as 30 or 2.5, "
                    "at most " +
                    std::to_string(kMaxToolTimeoutSeconds) + "), got: `" +
                    runner::utf8_lossy(*text) + "`";
            return refused();
        }
        settings.tool_timeout_text = *text;
    }
    if (std::optional<std::string> text = platform::env_var_os("GOLDEN_LEAK_TIMEOUT_MS")) {
        std::optional<uint32_t> grace = parse_milliseconds(*text);
        if (!grace) {
            error = "GOLDEN_LEAK_TIMEOUT_MS must be a whole number of milliseconds (0 to "
                    "4294967295), got: `" +
                    runner::utf8_lossy(*text) + "`";
            return refused();
        }
        settings.output_grace_ms = *grace;
    }
    if (std::optional<std::string> text = platform::env_var_os("GOLDEN_OUTPUT_LIMIT")) {
        std::optional<uint64_t> limit = parse_byte_count(*text);
        if (!limit) {
            error = "GOLDEN_OUTPUT_LIMIT must be a positive number of bytes, with an optional K, M "
                    "or G suffix (such as 1048576 or 256M, at most 1024G), got: `" +
                    runner::utf8_lossy(*text) + "`";
            return refused();
        }
        settings.output_limit = *limit;
        // The text is kept as given, so that output_limit_words can show "256M" beside its bytes
        // and tell a set limit from the default.
        settings.output_limit_text = *text;
    }
    return settings;
}

// ---------------------------------------------------------------- recording

std::string golden_display_path(std::string_view file_name) {
    std::string path = platform::join_path(platform::join_path("tests", "golden"), "vell");
    return platform::join_path(path, std::string(file_name));
}

namespace {

// The files record_golden wrote, from every test thread.
struct UpdatedFiles {
    // Guards paths. Both note_updated and updated_golden_files hold it while they touch the list.
    std::mutex mutex;
    std::vector<std::string> paths;
};
// The first call creates the list, and the language makes that initialization happen once even
// when several threads arrive together.
UpdatedFiles& updated_files() {
    // Never destroyed: a thread abandoned at exit may still record.
    static UpdatedFiles* files = new UpdatedFiles;
    return *files;
}
// Called only after a successful commit, so unchanged and failed files stay out of the summary.
// Each write adds an entry.
void note_updated(const std::string& shown) {
    std::lock_guard<std::mutex> lock(updated_files().mutex);
    updated_files().paths.push_back(shown);
}

}  // namespace

void record_golden(std::string_view file_name, std::string_view bytes, std::source_location loc) {
    const std::string path = platform::join_path(golden_dir(), std::string(file_name));
    // Notes and the summary show this relative path, while a failure names the path actually
    // written.
    const std::string shown = golden_display_path(file_name);
    // Bytes held by a run never exceed the output limit: a larger old file
    // differs from them without being read.
    runner::Result<std::string> old = platform::read_file(path, flow_settings().output_limit);
    // A failed read, such as that of a file that does not exist yet, counts as a difference and
    // leads on to the write.
    if (old && *old == bytes) {
        runner::write_note("golden: unchanged " + shown + "\n");
        return;
    }
    // Beside the file (a link's target), renamed over it in one step.
    runner::Result<platform::ReplacingFile> file = platform::ReplacingFile::open(path);
    // An open error is carried into done, so that one check below reports a failure of opening,
    // writing or committing.
    runner::Result<void> done = file ? file->write(bytes) : runner::Result<void>(file.error());
    // Commit runs only after a complete write, since it is what replaces the old file.
    if (done) done = file->commit();
    if (!done) runner::raise_failure("Failed to write " + path + ": " + display(done.error()), loc);
    runner::write_note("golden: updated " + shown + "\n");
    note_updated(shown);
}

bool has_exit_code(const ToolOutput& out) {
    // The status must be tested first: it is empty when the run has none, and dereferencing it
    // then would be undefined.
    return out.status && !platform::exception_exit(*out.status);
}

// Meant for runs where has_exit_code is false. For an ordinary exit the first branch would still
// speak of an unhandled exception, with an empty name.
std::string no_exit_code_text(const ToolOutput& out) {
    if (out.status) {
        return "the tool has no exit code (ended by unhandled exception " +
               platform::exception_exit(*out.status).value_or("") + ", exit value " +
               std::to_string(out.exit_code()) + ")";
    }
    return "the tool has no exit status (" + ending_text(out) + ")";
}

std::vector<std::string> updated_golden_files() {
    std::lock_guard<std::mutex> lock(updated_files().mutex);
    // Copied under the lock and sorted as a copy, so the report does not depend on the order in
    // which test threads finished.
    std::vector<std::string> files = updated_files().paths;
    std::sort(files.begin(), files.end());
    return files;
}

std::string update_summary() {
    std::vector<std::string> files = updated_golden_files();
    // Also the answer when files were recorded but all already held the same bytes.
    if (files.empty()) return "golden: no golden file changed\n";
    std::string text;
    for (const std::string& file : files) text += "golden: updated " + file + "\n";
    return text;
}

}  // namespace golden
