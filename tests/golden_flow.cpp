// The workflow switches of the golden suite: reading them, explaining a
// failure, and recording golden files from the tool.
#include "tests/golden_flow.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "runner/failure/capture.h"
#include "runner/failure/failure.h"
#include "runner/text/text.h"

namespace golden {

namespace platform = runner::platform;

// ---------------------------------------------------------------- settings

namespace {

// A switch: unset or "0" is off, "1" is on; any other value is refused.
std::optional<bool> read_switch(const char* name, std::string& error) {
    std::optional<std::string> value = platform::env_var_os(name);
    if (!value || *value == "0") return false;
    if (*value == "1") return true;
    error = std::string(name) + " must be 0 or 1, got: `" + runner::utf8_lossy(*value) + "`";
    return std::nullopt;
}

}  // namespace

std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text) {
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
    auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || !digits(whole) || !digits(fraction)) return std::nullopt;
    if (dot != std::string_view::npos && fraction.empty()) return std::nullopt;
    // Leading zeros aside, more digits than the bound has means too large.
    whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
    if (whole.size() > 7) return std::nullopt;
    long long ms = 0;
    for (char c : whole) ms = ms * 10 + (c - '0');
    ms *= 1000;
    for (size_t i = 0; i < 3; ++i) {
        ms += (i < fraction.size() ? fraction[i] - '0' : 0) * (i == 0 ? 100 : i == 1 ? 10 : 1);
    }
    // A part of a millisecond still counts as one.
    if (fraction.size() > 3 && fraction.substr(3).find_first_not_of('0') != std::string_view::npos) {
        ++ms;
    }
    if (ms <= 0 || ms > kMaxToolTimeoutSeconds * 1000) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

std::optional<uint32_t> parse_milliseconds(std::string_view text) {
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
    const auto refused = [&] { return runner::custom_error(runner::ErrorKind::InvalidInput, error); };
    FlowSettings settings;
    std::optional<bool> explain = read_switch("GOLDEN_EXPLAIN", error);
    if (!explain) return refused();
    std::optional<bool> update = read_switch("GOLDEN_UPDATE", error);
    if (!update) return refused();
    settings.explain = *explain;
    settings.update = *update;
    if (std::optional<std::string> text = platform::env_var_os("GOLDEN_TOOL_TIMEOUT")) {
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
    return settings;
}

FlowSettings flow_settings(std::source_location loc) {
    runner::Result<FlowSettings> read = read_flow_settings();
    if (!read) runner::raise_failure(read.error().message, loc);
    return std::move(*read);
}

// ---------------------------------------------------------------- explaining

namespace {

std::string hex_byte(unsigned char c) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02x", c);
    return text;
}

// Where a text is cut so that it keeps at most max_lines lines and
// max_bytes bytes (at a line's end when a line fits).
size_t cut_point(std::string_view text, size_t max_lines, size_t max_bytes) {
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        if (lines == max_lines) return at;
        if (end > max_bytes) return lines == 0 ? max_bytes : at;
        ++lines;
        at = end;
    }
    return text.size();
}

using Line = runner::TextLine;
using runner::split_lines;

enum class Op { Keep, Remove, Add };
struct Edit {
    Op op;
    size_t a;  // line index in golden (Keep, Remove)
    size_t b;  // line index in actual (Keep, Add)
};

// The edits that turn a into b: a longest common subsequence of the lines
// between the common start and end; past a size bound, the middle is
// replaced whole.
std::vector<Edit> edits(const std::vector<Line>& a, const std::vector<Line>& b) {
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
        ++tail;
    }
    const size_t n = a.size() - head - tail, m = b.size() - head - tail;
    std::vector<Edit> out;
    for (size_t i = 0; i < head; ++i) out.push_back({Op::Keep, i, i});
    if (n * m <= 4'000'000) {
        // lcs[i][j]: the common lines of a[head+i..] and b[head+j..].
        std::vector<uint32_t> lcs((n + 1) * (m + 1), 0);
        auto at = [&](size_t i, size_t j) -> uint32_t& { return lcs[i * (m + 1) + j]; };
        for (size_t i = n; i-- > 0;) {
            for (size_t j = m; j-- > 0;) {
                at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1
                                                      : std::max(at(i + 1, j), at(i, j + 1));
            }
        }
        size_t i = 0, j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && a[head + i] == b[head + j]) {
                out.push_back({Op::Keep, head + i++, head + j++});
            } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
                // Removals first where either way keeps as many lines.
                out.push_back({Op::Remove, head + i++, 0});
            } else {
                out.push_back({Op::Add, 0, head + j++});
            }
        }
    } else {
        for (size_t i = 0; i < n; ++i) out.push_back({Op::Remove, head + i, 0});
        for (size_t j = 0; j < m; ++j) out.push_back({Op::Add, 0, head + j});
    }
    for (size_t k = 0; k < tail; ++k) {
        out.push_back({Op::Keep, a.size() - tail + k, b.size() - tail + k});
    }
    return out;
}

std::string range_text(size_t start, size_t count) {
    // Unified diff ranges: a count of 1 is left out; an empty range names
    // the line before it.
    if (count == 0) return std::to_string(start) + ",0";
    if (count == 1) return std::to_string(start + 1);
    return std::to_string(start + 1) + "," + std::to_string(count);
}

std::string diff_line(char mark, const Line& line) {
    std::string text = mark + escape_bytes(line.text) + "\n";
    if (!line.newline) text += "\\ No newline at end of file\n";
    return text;
}

// The text cut to the explanation's bounds, with what was left out counted.
std::string bounded(std::string_view text, std::string_view what) {
    size_t cut = cut_point(text, kExplainMaxLines, kExplainMaxBytes);
    std::string out(text.substr(0, cut));
    if (cut < text.size()) {
        if (!out.empty() && out.back() != '\n') out += "\n";
        out += "[" + std::to_string(text.size() - cut) + " more bytes of " + std::string(what) +
               " not shown]\n";
    }
    return out;
}

std::string variables_text(const ToolCommand& command) {
    std::string text;
    for (const auto& [name, value] : command.env) {
        if (!text.empty()) text += " ";
        text += name + "=" + bash_word(value);
    }
    return runner::utf8_lossy(text);
}

}  // namespace

std::string escape_bytes(std::string_view bytes, bool keep_newlines) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            char32_t cp = 0;
            size_t n = runner::utf8_sequence(bytes.substr(i), cp);
            if (n > 0 && cp >= 0xA0) {
                out.append(bytes.substr(i, n));
                i += n;
            } else {
                out += hex_byte(c);
                ++i;
            }
            continue;
        }
        if (c == '\\') out += "\\\\";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '\n' && keep_newlines) out += '\n';
        else if (c < 0x20 || c == 0x7F) out += hex_byte(c);
        else out += static_cast<char>(c);
        ++i;
    }
    return out;
}

std::string line_diff(std::string_view golden, std::string_view actual,
                      const std::string& golden_label) {
    if (golden == actual) return "";
    std::vector<Line> a = split_lines(golden), b = split_lines(actual);
    std::vector<Edit> script = edits(a, b);
    std::string text = "--- golden " + runner::utf8_lossy(golden_label) + "\n+++ actual\n";
    constexpr size_t kContext = 3;
    for (size_t k = 0; k < script.size();) {
        if (script[k].op == Op::Keep) {
            ++k;
            continue;
        }
        // A hunk: from kContext kept lines before this change to kContext
        // after the last change that is less than 2 * kContext lines away.
        size_t first = k >= kContext ? k - kContext : 0;
        while (first < k && script[first].op != Op::Keep) ++first;
        size_t last = k;
        for (size_t j = k; j < script.size(); ++j) {
            if (script[j].op != Op::Keep) last = j;
            else if (j - last > 2 * kContext) break;
        }
        size_t end = std::min(script.size(), last + 1 + kContext);
        // Each side's lines before the hunk, and its lines in it.
        size_t a_start = 0, b_start = 0, a_count = 0, b_count = 0;
        for (size_t j = 0; j < first; ++j) {
            if (script[j].op != Op::Add) ++a_start;
            if (script[j].op != Op::Remove) ++b_start;
        }
        std::string body;
        for (size_t j = first; j < end; ++j) {
            const Edit& e = script[j];
            if (e.op == Op::Keep) {
                body += diff_line(' ', a[e.a]);
                ++a_count, ++b_count;
            } else if (e.op == Op::Remove) {
                body += diff_line('-', a[e.a]);
                ++a_count;
            } else {
                body += diff_line('+', b[e.b]);
                ++b_count;
            }
        }
        text += "@@ -" + range_text(a_start, a_count) + " +" + range_text(b_start, b_count) +
                " @@\n" + body;
        k = end;
    }
    return bounded(text, "the diff");
}

std::string output_block(std::string_view heading, std::string_view bytes) {
    std::string text(heading);
    if (bytes.empty()) return text + ": (empty)\n";
    text += " (" + std::to_string(bytes.size()) + " bytes):\n";
    size_t cut = cut_point(bytes, kExplainMaxLines, kExplainMaxBytes);
    for (const Line& line : split_lines(bytes.substr(0, cut))) {
        text += "  " + escape_bytes(line.text) + "\n";
        if (!line.newline && cut == bytes.size()) text += "  \\ No newline at end\n";
    }
    if (cut < bytes.size()) {
        text += "  [" + std::to_string(bytes.size() - cut) + " more bytes not shown]\n";
    }
    return text;
}

std::string command_line_text(const ToolCommand& command) {
    std::string text = bash_word(command.program);
    for (const std::string& arg : command.args) text += " " + bash_word(arg);
    return runner::utf8_lossy(text);
}

std::string ending_text(const ToolOutput& out) {
    std::string text;
    if (out.status) {
        text = "exit status " + std::to_string(out.exit_code());
    } else if (out.signal) {
        text = "ended by signal " + std::to_string(*out.signal);
        if (*platform::signal_name(*out.signal)) {
            text += " (" + std::string(platform::signal_name(*out.signal)) + ")";
        }
    } else {
        text = "ended without an exit status";
    }
    return text;
}

std::string explanation(const ToolOutput& out, const ExplainWhat& what) {
    if (!flow_settings().explain) return "";
    const ToolCommand& command = out.command;
    std::string text = "\n\nexplain:\ncommand: " + command_line_text(command) + "\n";
    // The shell form: the pipeline as bash reads it, unquoted.
    const std::vector<std::string>& args = command.args;
    if (command.program == "bash" && args.size() >= 2 && args[args.size() - 2] == "-c") {
        text += "pipeline: " + escape_bytes(runner::utf8_lossy(args.back())) + "\n";
    }
    text += "variables: " + variables_text(command) + "\n";
    text += "result: " + ending_text(out) + "\n";
    if (!what.golden_path.empty()) {
        text += "golden file: " + runner::utf8_lossy(what.golden_path) + "\n";
    }
    if (what.golden_stdout) {
        text += "stdout differs from the golden file:\n" +
                line_diff(*what.golden_stdout, out.stdout_bytes, what.golden_path);
    }
    if (what.show_stderr) text += output_block("stderr", out.stderr_bytes);
    // The failure message ends without a line break; so does the block.
    if (text.back() == '\n') text.pop_back();
    return text;
}

// ---------------------------------------------------------------- recording

std::string golden_display_path(std::string_view file_name) {
    std::string path = platform::join_path(platform::join_path("tests", "golden"), "vell");
    return platform::join_path(path, std::string(file_name));
}

void record_golden(std::string_view file_name, std::string_view bytes, std::source_location loc) {
    const std::string path = platform::join_path(golden_dir(), std::string(file_name));
    const std::string shown = golden_display_path(file_name);
    runner::Result<std::string> old = platform::read_file(path);
    if (old && *old == bytes) {
        runner::write_output("golden: unchanged " + shown + "\n", false);
        return;
    }
    // Beside the file (a link's target), renamed over it in one step.
    runner::Result<platform::ReplacingFile> file = platform::ReplacingFile::open(path);
    runner::Result<void> done = file ? file->write(bytes) : runner::Result<void>(file.error());
    if (done) done = file->commit();
    if (!done) runner::raise_failure("Failed to write " + path + ": " + display(done.error()), loc);
    runner::write_output("golden: updated " + shown + "\n", false);
}

}  // namespace golden
