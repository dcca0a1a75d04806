/*
 * Replaces the parts of a transcript that vary between runs with fixed placeholders, by plain
 * scanning. Both mask functions pass the text through a chain of independent steps, each working
 * on the previous step's result. Most steps hand replace_each an anchor, a literal string to
 * search for, and a shape function that inspects the text around each hit and sets the range to
 * replace. Small helpers measure digit runs, decimals and source positions, and answer 0 when the
 * text does not fit. A hit that does not fit stays byte for byte as it was.
 */
#include "masks.h"

#include <functional>
#include <string_view>

namespace harness {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How many characters of text from `at` on satisfy `accept`.
std::size_t run_of(const std::string& text, std::size_t at, const std::function<bool(char)>& accept) {
    // Starting at or past the end of the text gives 0, so callers may pass an index just computed
    // from an earlier run.
    std::size_t end = at;
    while (end < text.size() && accept(text[end])) ++end;
    return end - at;
}
std::size_t digits(const std::string& text, std::size_t at) { return run_of(text, at, is_digit); }

// The bound check comes first because compare throws when `at` is beyond the end. A remainder
// shorter than `what` simply compares unequal.
bool has(const std::string& text, std::size_t at, std::string_view what) {
    return at <= text.size() && text.compare(at, what.size(), what) == 0;
}

// Where the anchor was found at `at`, the part to replace: [begin, end), or
// false when the text there does not have the mask's shape.
using Shape = std::function<bool(const std::string& text, std::size_t at, std::size_t& begin,
                                 std::size_t& end)>;

// Every place with the shape, leftmost first and not overlapping, replaced by `with`.
std::string replace_each(const std::string& text, std::string_view anchor, const Shape& shape,
                         std::string_view with) {
    std::string out;
    // text[0, copied) is already settled in out, and the next search starts at `from`.
    std::size_t copied = 0, from = 0;
    for (std::size_t at; (at = text.find(anchor, from)) != std::string::npos;) {
        std::size_t begin = 0, end = 0;
        // A range beginning before `copied` would reach into text already replaced, so it is
        // refused.
        if (shape(text, at, begin, end) && begin >= copied) {
            out.append(text, copied, begin - copied);
            out += with;
            copied = end;
            // Shapes that look backwards end at the anchor itself. The search must then move one
            // character on, or it would find the same anchor forever.
            from = end > at ? end : at + 1;
        } else {
            from = at + 1;
        }
    }
    // Every accepted range ends above 0, so 0 here means nothing was replaced.
    if (copied == 0) return text;
    out.append(text, copied, std::string::npos);
    return out;
}

// digits "." exactly `fraction` digits, from `at`: its length, or 0.
std::size_t decimal(const std::string& text, std::size_t at, std::size_t fraction) {
    std::size_t whole = digits(text, at);
    if (whole == 0 || !has(text, at + whole, ".")) return 0;
    // Extra digits are not refused here; the caller's check of the next character does that. With
    // fraction 2, "0.001s" gives length 4 and the caller then meets "1" instead of "s".
    if (digits(text, at + whole + 1) < fraction) return 0;
    return whole + 1 + fraction;
}

// "<file>.cpp:L:C" from `at` once the file's name ends at `dot`: the end of C, or 0.
std::size_t line_and_column(const std::string& text, std::size_t dot) {
    if (!has(text, dot, ".cpp:")) return 0;
    std::size_t at = dot + 5, line = digits(text, at);
    if (line == 0 || !has(text, at + line, ":")) return 0;
    std::size_t column = digits(text, at + line + 1);
    return column == 0 ? 0 : at + line + 1 + column;
}

// Steps over each inserted `to`, so a placeholder that contained `from` would not be replaced
// again. `from` must not be empty, as an empty string is found everywhere and the loop would not
// end; the callers check this.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

}  // namespace

std::string mask(std::string text, unsigned which) {
    if (which & thread_ids) {
        // thread '<name without quotes>' (<digits>), its quotes escaped
        // (\') as a Python reader shows them inside a quoted string too
        text = replace_each(text, "thread ", [](const std::string& t, std::size_t at,
                                                std::size_t& b, std::size_t& e) {
            // The name starts after "thread " (7 characters) and its quote, which takes one
            // character, or two when escaped.
            const bool escaped = has(t, at + 7, "\\'");
            if (!escaped && !has(t, at + 7, "'")) return false;
            // The first quote after the opening one must close the name, so a name that itself
            // contains a quote is left unmasked.
            std::size_t quote = t.find('\'', at + (escaped ? 9 : 8));
            if (quote == std::string::npos || (escaped && t[quote - 1] != '\\') ||
                !has(t, quote + 1, " ("))
                return false;
            std::size_t n = digits(t, quote + 3);
            if (n == 0 || !has(t, quote + 3 + n, ")")) return false;
            // Only the digits are replaced. In "thread 'a' (12)" the closing quote is at 9, so the
            // range is [12, 14).
            b = quote + 3, e = quote + 3 + n;
            return true;
        }, "TID");
    }
    if (which & finish_times) {
        text = replace_each(text, "finished in ", [](const std::string& t, std::size_t at,
                                                     std::size_t& b, std::size_t& e) {
            b = at + 12;
            std::size_t n = decimal(t, b, 2);
            if (n == 0 || !has(t, b + n, "s")) return false;
            // The unit goes too: "0.01s" becomes "T", not "Ts".
            e = b + n + 1;
            return true;
        }, "T");
    }
    if (which & test_times) {
        text = replace_each(text, "<", [](const std::string& t, std::size_t at, std::size_t& b,
                                          std::size_t& e) {
            std::size_t n = decimal(t, at + 1, 3);
            if (n == 0 || !has(t, at + 1 + n, "s>")) return false;
            // Takes in the "s" but leaves both angle brackets.
            b = at + 1, e = at + 1 + n + 1;
            return true;
        }, "T");
    }
    if (which & json_times) {
        text = replace_each(text, "\"exec_time\": ", [](const std::string& t, std::size_t at,
                                                        std::size_t& b, std::size_t& e) {
            b = at + 13;
            // Any mix of digits and dots counts, since the number of decimals is not fixed. A
            // quoted value has no such run and stays.
            std::size_t n = run_of(t, b, [](char c) { return is_digit(c) || c == '.'; });
            e = b + n;
            return n > 0;
        }, "T");
    }
    if (which & junit_times) {
        // The leading space in the anchor keeps attributes such as exec_time=" from matching.
        text = replace_each(text, " time=\"", [](const std::string& t, std::size_t at,
                                                 std::size_t& b, std::size_t& e) {
            b = at + 7;
            // The letter e and the minus sign admit small times written like 1e-05.
            std::size_t n = run_of(t, b, [](char c) {
                return is_digit(c) || c == '.' || c == 'e' || c == '-';
            });
            e = b + n;
            return n > 0 && has(t, e, "\"");
        }, "T");
    }
    if (which & ctest_times) {
        // One space or more, digits "." two digits, " sec".
        text = replace_each(text, " sec", [](const std::string& t, std::size_t at,
                                             std::size_t& b, std::size_t& e) {
            // Here the number lies before the anchor, so it is read backwards: two digits, a dot,
            // then the whole part.
            if (at < 3 || !is_digit(t[at - 1]) || !is_digit(t[at - 2]) || t[at - 3] != '.')
                return false;
            std::size_t start = at - 3;
            while (start > 0 && is_digit(t[start - 1])) --start;
            // Refuses a missing whole part, and a number not preceded by a space, such as "x0.01
            // sec".
            if (start == at - 3 || start == 0 || t[start - 1] != ' ') return false;
            while (start > 0 && t[start - 1] == ' ') --start;
            // All the spaces before the number go with it, because the padding changes with the
            // number's width. In "Passed    0.01 sec" the range is [6, 14), and " T" puts one
            // space back.
            b = start, e = at;
            return true;
        }, " T");
    }
    if (which & suite_positions) {
        // tests/golden_vell.cpp:L:C: (the position of a failure in the suite)
        text = replace_each(text, "tests/golden_vell", [](const std::string& t, std::size_t at,
                                                          std::size_t& b, std::size_t& e) {
            e = line_and_column(t, at + 17);
            // 22 is the length of "tests/golden_vell.cpp:", so the file name stays and only L:C is
            // replaced.
            b = at + 22;
            return e != 0 && has(t, e, ":");
        }, "<pos>");
    }
    if (which & runner_positions) {
        // runner/ (or runner\) then letters, digits, _ and separators, .cpp:L:C
        text = replace_each(text, "runner", [](const std::string& t, std::size_t at,
                                               std::size_t& b, std::size_t& e) {
            if (!has(t, at + 6, "/") && !has(t, at + 6, "\\")) return false;
            // A dot is not accepted, so the run stops right where ".cpp:" must begin.
            // "runner/x.h:1:2" fails there.
            std::size_t path = run_of(t, at + 7, [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) ||
                       c == '_' || c == '/' || c == '\\';
            });
            if (path == 0) return false;
            b = at, e = line_and_column(t, at + 7 + path);
            return e != 0;
        }, "<runner position>");
    }
    if (which & json_spans) {
        text = replace_each(text, "\"start_line\": ", [](const std::string& t, std::size_t at,
                                                         std::size_t& b, std::size_t& e) {
            // Walks the four keys in order, each needing a number after it. The first key is the
            // anchor itself, and one missing key leaves the whole span alone.
            std::size_t end = at;
            for (std::string_view key : {"\"start_line\": ", ", \"start_col\": ",
                                         ", \"end_line\": ", ", \"end_col\": "}) {
                if (!has(t, end, key)) return false;
                std::size_t n = digits(t, end + key.size());
                if (n == 0) return false;
                end += key.size() + n;
            }
            b = at, e = end;
            return true;
        }, "<pos>");
    }
    if (which & backtrace_frames) {
        // "  " digits ": " up to a line feed, once or more in a row
        auto frame = [](const std::string& t, std::size_t at) -> std::size_t {
            if (!has(t, at, "  ")) return 0;
            std::size_t n = digits(t, at + 2);
            if (n == 0 || !has(t, at + 2 + n, ": ")) return 0;
            std::size_t feed = t.find('\n', at + 4 + n);
            return feed == std::string::npos ? 0 : feed + 1;
        };
        text = replace_each(text, "  ", [&](const std::string& t, std::size_t at, std::size_t& b,
                                            std::size_t& e) {
            b = at, e = at;
            // Takes in as many adjoining frames as there are, so the depth of the stack does not
            // show in the result.
            for (std::size_t next; (next = frame(t, e)) != 0;) e = next;
            return e != at;
        }, "  <frames>\n");
    }
    if (which & filtered_counts) {
        text = replace_each(text, " filtered out", [](const std::string& t, std::size_t at,
                                                      std::size_t& b, std::size_t& e) {
            std::size_t start = at;
            while (start > 0 && is_digit(t[start - 1])) --start;
            b = start, e = at;
            // With no digit before the anchor, as in "none filtered out", nothing is replaced.
            return start < at;
        }, "N");
    }
    return text;
}

// The order matters when one path lies inside another. Homes go first, as replacing the root
// earlier could break up their prefix, and the tool goes before the root, so that a tool below the
// root still becomes {tool}.
std::string mask(std::string text, const Paths& paths) {
    if (!paths.homes.empty()) {
        const std::string prefix = paths.homes + "/golden_vell.";
        text = replace_each(text, prefix, [&](const std::string& t, std::size_t at,
                                              std::size_t& b, std::size_t& e) {
            std::size_t n = run_of(t, at + prefix.size(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c);
            });
            b = at, e = at + prefix.size() + n;
            // Fewer than six letters or digits after the prefix is not taken for a home; a longer
            // run is replaced whole.
            return n >= 6;
        }, "{home}");
    }
    if (!paths.tool.empty()) replace_all(text, paths.tool, "{tool}");
    if (!paths.root.empty()) replace_all(text, paths.root, "{root}");
    return text;
}

}  // namespace harness
