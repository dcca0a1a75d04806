// Explained failures (GOLDEN_EXPLAIN): the block a failure message gains,
// and the pieces it is made of (bash words, escaped bytes, line diffs).
#include "tests/golden_explain.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "runner/failure/failure.h"
#include "runner/platform/exit_values.h"
#include "runner/platform/files.h"
#include "runner/platform/program_lookup.h"
#include "runner/platform/signals.h"
#include "runner/platform/tree_listing.h"
#include "runner/text/hex_escape.h"
#include "runner/text/text.h"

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

// Lines are walked as byte ranges of the text, each with its '\n' (the
// last may have none), never gathered in a table: a text of hundreds of
// mebibytes of short lines would make a table many times its size.
size_t line_count(std::string_view text) {
    size_t n = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    return n + (!text.empty() && text.back() != '\n');
}

// The end of the line that starts at `at`.
size_t line_end(std::string_view text, size_t at) {
    size_t nl = text.find('\n', at);
    return nl == std::string_view::npos ? text.size() : nl + 1;
}

// The start of the line that ends at `end` (above 0).
size_t line_start(std::string_view text, size_t end) {
    size_t nl = end < 2 ? std::string_view::npos : text.rfind('\n', end - 2);
    return nl == std::string_view::npos ? 0 : nl + 1;
}

// The edits that turn a into b: the lines both start with and end with are
// kept, and between them a longest common subsequence of the lines; past a
// size bound (or when one side has no line there), the middle is replaced
// whole: its removals, then its additions.
struct Script {
    size_t head = 0, tail = 0;  // the lines kept at either end
    size_t n = 0, m = 0;        // the lines of a and of b between them
    std::vector<Op> middle;     // the middle's edits, when it is not replaced whole
    bool replaced_whole = true;
    size_t middle_size() const { return replaced_whole ? n + m : middle.size(); }
    size_t size() const { return head + middle_size() + tail; }
    Op op(size_t k) const {
        if (k < head || k >= head + middle_size()) return Op::Keep;
        k -= head;
        if (!replaced_whole) return middle[k];
        return k < n ? Op::Remove : Op::Add;
    }
};

Script edits(std::string_view a, std::string_view b) {
    Script script;
    const size_t a_lines = line_count(a), b_lines = line_count(b);
    size_t a_at = 0, b_at = 0;
    while (a_at < a.size() && b_at < b.size()) {
        size_t a_end = line_end(a, a_at), b_end = line_end(b, b_at);
        if (a.substr(a_at, a_end - a_at) != b.substr(b_at, b_end - b_at)) break;
        a_at = a_end, b_at = b_end, ++script.head;
    }
    size_t a_to = a.size(), b_to = b.size();
    while (script.tail < a_lines - script.head && script.tail < b_lines - script.head) {
        size_t a_from = line_start(a, a_to), b_from = line_start(b, b_to);
        if (a.substr(a_from, a_to - a_from) != b.substr(b_from, b_to - b_from)) break;
        a_to = a_from, b_to = b_from, ++script.tail;
    }
    const size_t n = a_lines - script.head - script.tail, m = b_lines - script.head - script.tail;
    script.n = n, script.m = m;
    if (n == 0 || m == 0 || n * m > 4'000'000) return script;
    script.replaced_whole = false;
    std::vector<Line> am = split_lines(a.substr(a_at, a_to - a_at));
    std::vector<Line> bm = split_lines(b.substr(b_at, b_to - b_at));
    // lcs[i][j]: the common lines of am[i..] and bm[j..].
    std::vector<uint32_t> lcs((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint32_t& { return lcs[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            at(i, j) = am[i] == bm[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && am[i] == bm[j]) {
            script.middle.push_back(Op::Keep), ++i, ++j;
        } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
            // Removals first where either way keeps as many lines.
            script.middle.push_back(Op::Remove), ++i;
        } else {
            script.middle.push_back(Op::Add), ++j;
        }
    }
    return script;
}

std::string range_text(size_t start, size_t count) {
    // Unified diff ranges: a count of 1 is left out; an empty range names
    // the line before it.
    if (count == 0) return std::to_string(start) + ",0";
    if (count == 1) return std::to_string(start + 1);
    return std::to_string(start + 1) + "," + std::to_string(count);
}

// Walks bytes as escape_bytes shows them, giving out.text() what stays as
// it is (or its short escape) and out.hex() each byte shown as \xNN: one
// walk both for the escaped text and for its size alone.
template <class Out>
void escape_walk(std::string_view bytes, bool keep_newlines, Out& out) {
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            char32_t cp = 0;
            size_t n = utf8_sequence(bytes.substr(i), cp);
            if (n > 0 && cp >= 0xA0) {
                out.text(bytes.substr(i, n));
                i += n;
            } else {
                out.hex(c);
                ++i;
            }
            continue;
        }
        if (c == '\\') out.text("\\\\");
        else if (c == '\r') out.text("\\r");
        else if (c == '\t') out.text("\\t");
        else if (c == '\n' && keep_newlines) out.text("\n");
        else if (c < 0x20 || c == 0x7F) out.hex(c);
        else out.text(bytes.substr(i, 1));
        ++i;
    }
}

// The size of escape_bytes(bytes), without making it.
size_t escaped_size(std::string_view bytes) {
    struct Counter {
        size_t size = 0;
        void text(std::string_view t) { size += t.size(); }
        void hex(unsigned char) { size += 4; }  // "\xNN"
    } counter;
    escape_walk(bytes, false, counter);
    return counter.size;
}

// What the explanation shows of a text made a piece at a time: its first
// bytes (enough for cut_point to find the same cut as in the whole text)
// and the size of the whole, which is never held.
struct BoundedText {
    static constexpr size_t kKept = kExplainMaxBytes + 16;
    std::string kept;
    size_t size = 0;
    size_t room() const { return kKept - std::min(kKept, kept.size()); }
    void add(std::string_view piece) {
        size += piece.size();
        kept.append(piece.substr(0, std::min(piece.size(), room())));
    }
    // A line of the diff: its mark, the line escaped, and a note when it
    // has no line end. A long line is escaped only as far as it is kept
    // (four bytes more, so that no sequence is cut at the edge), and
    // counted for the rest.
    void add_line(char mark, std::string_view line) {
        const bool newline = !line.empty() && line.back() == '\n';
        if (newline) line.remove_suffix(1);
        constexpr std::string_view kNoNewline = "\\ No newline at end of file\n";
        add(std::string_view(&mark, 1));
        const size_t shown = room();
        const size_t escaped = escaped_size(line);
        kept.append(escape_bytes(line.substr(0, std::min(line.size(), shown + 4))).substr(
            0, std::min(shown, escaped)));
        size += escaped;
        add("\n");
        if (!newline) add(kNoNewline);
    }
};

// The text cut to the explanation's bounds, with what was left out counted.
std::string bounded(const BoundedText& text, std::string_view what) {
    size_t cut = cut_point(text.kept, kExplainMaxLines, kExplainMaxBytes, true);
    std::string out(text.kept.substr(0, cut));
    if (cut < text.size) {
        if (!out.empty() && out.back() != '\n') out += "\n";
        out += "[" + std::to_string(text.size - cut) + " more bytes of " + std::string(what) +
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

// Every block starts on a line of its own below the failure message.
constexpr std::string_view kBlockStart = "\n\nexplain:\n";

// The lines every block about a command starts with: the command, and for
// the shell form the script bash runs.
std::string command_head(const ToolCommand& command) {
    std::string text =
        std::string(kBlockStart) + "command: " + explained_command_line(command) + "\n";
    const std::vector<std::string>& args = command.args;
    if (command.program == "bash" && args.size() >= 2 && args[args.size() - 2] == "-c") {
        text += "pipeline: " + shown_script(args.back()) + "\n";
    }
    return text;
}

// The lines every block about a finished run starts with: the command, the
// suite's variables and how the run ended.
std::string run_head(const ToolOutput& out) {
    return command_head(out.command) + "variables: " + variables_text(out.command) + "\n" +
           "result: " + ending_text(out) + "\n";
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
    struct Appender {
        std::string out;
        void text(std::string_view t) { out.append(t); }
        void hex(unsigned char c) { runner::append_hex_escape(out, "\\x", c, 2); }
    } appender;
    escape_walk(bytes, keep_newlines, appender);
    return std::move(appender.out);
}

std::string line_diff(std::string_view golden, std::string_view actual,
                      const std::string& golden_label) {
    if (golden == actual) return "";
    const Script script = edits(golden, actual);
    BoundedText text;
    text.add("--- golden " + runner::utf8_lossy(golden_label) + "\n+++ actual\n");
    constexpr size_t kContext = 3;
    // Where the walk through both texts is: the script's entry, and the
    // next line of each side (its number and where it starts).
    size_t pos = 0, a_line = 0, b_line = 0, a_at = 0, b_at = 0;
    auto step = [&](bool shown) {
        const Op op = script.op(pos++);
        std::string_view line;
        if (op != Op::Add) {
            size_t end = line_end(golden, a_at);
            line = golden.substr(a_at, end - a_at);
            a_at = end, ++a_line;
        }
        if (op != Op::Remove) {
            size_t end = line_end(actual, b_at);
            if (op == Op::Add) line = actual.substr(b_at, end - b_at);
            b_at = end, ++b_line;
        }
        if (shown) text.add_line(op == Op::Keep ? ' ' : op == Op::Remove ? '-' : '+', line);
    };
    const size_t size = script.size();
    for (size_t k = 0; k < size;) {
        if (script.op(k) == Op::Keep) {
            ++k;
            continue;
        }
        // A hunk: from kContext kept lines before this change to kContext
        // after the last change that is less than 2 * kContext lines away.
        size_t first = k >= kContext ? k - kContext : 0;
        while (first < k && script.op(first) != Op::Keep) ++first;
        size_t last = k;
        for (size_t j = k; j < size; ++j) {
            if (script.op(j) != Op::Keep) last = j;
            else if (j - last > 2 * kContext) break;
        }
        size_t end = std::min(size, last + 1 + kContext);
        while (pos < first) step(false);
        size_t a_count = 0, b_count = 0;
        for (size_t j = first; j < end; ++j) {
            Op op = script.op(j);
            if (op != Op::Add) ++a_count;
            if (op != Op::Remove) ++b_count;
        }
        text.add("@@ -" + range_text(a_line, a_count) + " +" + range_text(b_line, b_count) +
                 " @@\n");
        while (pos < end) step(true);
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

std::string explanation(const ToolOutput& out, const ExplainWhat& what) {
    if (!flow_settings().explain) return "";
    std::string text = run_head(out);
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
    std::string text = command_head(command);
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
    std::string text = run_head(out);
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
    return text + std::string(kBlockStart) + "golden file: " + runner::utf8_lossy(path) +
           " does not exist\nto record it from the tool, run the test with GOLDEN_UPDATE=1: " +
           "GOLDEN_UPDATE=1 build/golden_vell --exact " + runner::current_thread_name() +
           "\nthen review it (git status tests/golden) and commit it";
}

}  // namespace golden
