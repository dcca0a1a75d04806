// Explained failures (GOLDEN_EXPLAIN): the block a failure message gains,
// and the pieces it is made of (bash words, escaped bytes, line diffs).
#include "tests/golden_explain.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "runner/failure/failure.h"
#include "runner/text/hex_escape.h"
#include "runner/text/text.h"
#include "tests/golden_flow.h"

namespace golden {

namespace platform = runner::platform;

namespace {

using Line = runner::TextLine;
using runner::split_lines;
using runner::utf8_sequence;

// The length of the piece of text at the start of bytes that a cut must
// not split: a UTF-8 sequence, and in escaped text an escape ("\\x1b").
size_t piece_length(std::string_view bytes, bool escaped) {
    if (escaped && bytes[0] == '\\') {
        return std::min<size_t>(bytes.size(), bytes.size() > 1 && bytes[1] == 'x' ? 4 : 2);
    }
    char32_t cp = 0;
    size_t n = static_cast<unsigned char>(bytes[0]) >= 0x80 ? utf8_sequence(bytes, cp) : 1;
    return std::max<size_t>(n, 1);
}

// Where a text is cut so that it keeps at most max_lines lines and
// max_bytes bytes: after the last line that fits whole, or inside the line
// that does not, so that its start still shows (never inside a piece of
// piece_length).
size_t cut_point(std::string_view text, size_t max_lines, size_t max_bytes, bool escaped) {
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        if (lines == max_lines) return at;
        if (end > max_bytes) {
            size_t cut = at;
            while (cut < max_bytes) {
                size_t next = cut + piece_length(text.substr(cut), escaped);
                if (next > max_bytes) break;
                cut = next;
            }
            return cut;
        }
        ++lines;
        at = end;
    }
    return text.size();
}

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
    size_t cut = cut_point(text, kExplainMaxLines, kExplainMaxBytes, true);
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
        text += name + "=" + shown_word(value);
    }
    return text;
}

// The lines every block starts with: the command, and for the shell form
// the script bash runs.
std::string command_lines(const ToolCommand& command) {
    std::string text = "command: " + explained_command_line(command) + "\n";
    const std::vector<std::string>& args = command.args;
    if (command.program == "bash" && args.size() >= 2 && args[args.size() - 2] == "-c") {
        text += "pipeline: " + shown_script(args.back()) + "\n";
    }
    return text;
}

// Bytes escaped for bash's $'...' form: as escape_bytes does, and a quote.
std::string ansi_c_body(std::string_view bytes) {
    std::string out;
    for (char c : escape_bytes(bytes)) out += c == '\'' ? std::string("\\'") : std::string(1, c);
    return out;
}

// Whether escape_bytes shows the bytes otherwise than as they are, a
// backslash aside (every other escape stands for something invisible).
bool has_invisible(std::string_view bytes) {
    size_t backslashes = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\\'));
    return escape_bytes(bytes).size() != bytes.size() + backslashes;
}

}  // namespace

std::string escape_bytes(std::string_view bytes, bool keep_newlines) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            char32_t cp = 0;
            size_t n = utf8_sequence(bytes.substr(i), cp);
            if (n > 0 && cp >= 0xA0) {
                out.append(bytes.substr(i, n));
                i += n;
            } else {
                runner::append_hex_escape(out, "\\x", c, 2);
                ++i;
            }
            continue;
        }
        if (c == '\\') out += "\\\\";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '\n' && keep_newlines) out += '\n';
        else if (c < 0x20 || c == 0x7F) runner::append_hex_escape(out, "\\x", c, 2);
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
    size_t cut = cut_point(bytes, kExplainMaxLines, kExplainMaxBytes, false);
    for (const Line& line : split_lines(bytes.substr(0, cut))) {
        text += "  " + escape_bytes(line.text) + "\n";
        if (!line.newline && cut == bytes.size()) text += "  \\ No newline at end of file\n";
    }
    if (cut < bytes.size()) {
        // "stderr so far" is still the stderr.
        std::string_view name = heading.substr(0, heading.find(' '));
        text += "  [" + std::to_string(bytes.size() - cut) + " more bytes of the " +
                std::string(name) + " not shown]\n";
    }
    return text;
}

std::string command_line_text(const ToolCommand& command) {
    std::string text = bash_word(command.program);
    for (const std::string& arg : command.args) text += " " + bash_word(arg);
    return runner::utf8_lossy(text);
}

std::string shown_word(std::string_view word) {
    if (has_invisible(word)) return "$'" + ansi_c_body(word) + "'";
    return bash_word(std::string(word));
}

std::string shown_script(std::string_view script) {
    std::string out;
    for (size_t i = 0; i < script.size();) {
        if (script[i] == '\'') {
            size_t end = script.find('\'', i + 1);
            if (end == std::string_view::npos) end = script.size();
            std::string_view body = script.substr(i + 1, end - i - 1);
            out += has_invisible(body) ? "$'" + ansi_c_body(body) + "'"
                                       : "'" + std::string(body) + "'";
            i = end + 1;
            continue;
        }
        // Outside quotes a backslash takes the next character as it is.
        size_t end = script.find_first_of("'\\", i);
        if (end == std::string_view::npos) end = script.size();
        if (end == i) end = std::min(script.size(), i + 2);
        std::string_view part = script.substr(i, end - i);
        out += part.starts_with('\\') ? "\\" + escape_bytes(part.substr(1)) : escape_bytes(part);
        i = end;
    }
    return out;
}

std::string explained_command_line(const ToolCommand& command) {
    if (std::optional<std::string> line = platform::native_command_line(command)) {
        // Its backslashes are its own (separators, quote escapes): only
        // control characters are made visible, as \xNN.
        std::string text;
        for (size_t i = 0, n; i < line->size(); i += n) {
            std::string_view piece = std::string_view(*line).substr(i);
            piece = piece.substr(0, n = piece_length(piece, false));
            std::string shown = piece == "\\" ? "\\" : escape_bytes(piece);
            text += shown == "\\r" ? "\\x0d" : shown == "\\t" ? "\\x09" : shown;
        }
        return text;
    }
    std::string text = shown_word(command.program);
    for (const std::string& arg : command.args) text += " " + shown_word(arg);
    return text;
}

std::string ending_text(const ToolOutput& out) {
    std::string text;
    if (out.status) {
        text = "exit status " + std::to_string(out.exit_code());
        if (std::optional<std::string> exception = platform::exception_exit(*out.status)) {
            text += ": unhandled exception " + *exception;
        }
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
    std::string text = "\n\nexplain:\n" + command_lines(out.command);
    text += "variables: " + variables_text(out.command) + "\n";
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

runner::Error start_failure(runner::Error error, const ToolCommand& command,
                            const std::optional<std::string>& started) {
    if (!flow_settings().explain) return error;
    const std::string& program = started ? *started : command.program;
    platform::ProgramLookup lookup = platform::look_up_program(program);
    std::string text = "\n\nexplain:\n" + command_lines(command);
    text += "program: ";
    text += lookup.path.empty() ? "(no file found)" : runner::utf8_lossy(lookup.path);
    text += "\n";
    text += "looked up on PATH: ";
    if (lookup.searched) text += "yes, PATH=" + runner::utf8_lossy(lookup.search_path) + "\n";
    else text += program.empty() ? "no\n" : "no, the name is a path\n";
    text += "why: ";
    if (started && !lookup.problem.empty()) {
        text += lookup.problem;
    } else if (!error.os_code) {
        text += error.message;
    } else if (!lookup.problem.empty()) {
        text += lookup.problem;
    } else {
        text += "the file is there and may be started, yet the system refused: " + display(error);
    }
    text += "\nvariables: " + variables_text(command);
    error.message += text;
    return error;
}

std::string ready_file_explanation(const ToolOutput& out, const std::string& home,
                                   const std::string& ready) {
    if (!flow_settings().explain) return "";
    const std::string kiv = platform::join_path(home, ".kiv");
    std::string text = "\n\nexplain:\n" + command_lines(out.command);
    text += "variables: " + variables_text(out.command) + "\n";
    text += "result: " + ending_text(out) + "\n";
    text += "ready file: " + runner::utf8_lossy(ready) + "\n";
    text += "under " + runner::utf8_lossy(kiv) + ":";
    runner::Result<platform::TreeListing> listing = platform::list_tree(kiv, kExplainMaxLines);
    if (!listing) {
        text += listing.error().kind == runner::ErrorKind::NotFound
                    ? " nothing, it does not exist"
                    : " it cannot be listed: " + display(listing.error());
    } else if (listing->entries.empty()) {
        text += " nothing, it is empty";
    } else {
        for (const std::string& entry : listing->entries) text += "\n  " + escape_bytes(entry);
        if (listing->more_entries) {
            text += "\n  [" + std::to_string(listing->more_entries) + " more entries not shown]";
        }
    }
    return text;
}

std::string golden_read_failure(const std::string& path, const runner::Error& error) {
    std::string text = "Failed to read " + path + ": " + display(error);
    if (!flow_settings().explain || error.kind != runner::ErrorKind::NotFound) return text;
    return text + "\n\nexplain:\ngolden file: " + runner::utf8_lossy(path) +
           " does not exist\nto record it from the tool, run the test with GOLDEN_UPDATE=1: " +
           "GOLDEN_UPDATE=1 build/golden_vell --exact " + runner::current_thread_name() +
           "\nthen review it (git status tests/golden) and commit it";
}

}  // namespace golden
