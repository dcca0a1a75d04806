/*
 * Runs a capability string as a small program: ordinary bytes are copied to the output, while
 * escapes push, pop or combine stack values, print one, or move the read position.
 * expand_capability holds the main loop and shares its position with read_format and
 * read_constant, which advance it past what they consume. Conditionals need no syntax tree, since
 * %t and %e jump forward through skip_branch. Parameters, dynamic variables and the stack are
 * local to a call, while uppercase variables live in the caller's object and keep changes made
 * before an error. A truncated escape is no error and returns the output so far.
 */
#include "runner/terminal/expand.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "runner/terminal/capability_format.h"

namespace runner {
namespace {

Error invalid(std::string message) {
    return custom_error(ErrorKind::InvalidData, std::move(message));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_conversion(char c) { return c == 'd' || c == 'o' || c == 'x' || c == 'X' || c == 's'; }

// The value stack with the two kinds of pop the operators need.
class ValueStack {
public:
    void push(const CapabilityValue& value) { values_.push_back(value); }
    // Built in place: a temporary variant holding a number draws false
    // "maybe uninitialized" warnings from g++ 12.
    void push_number(int32_t number) { values_.emplace_back(std::in_place_index<0>, number); }
    Result<CapabilityValue> pop() {
        if (values_.empty()) return invalid("stack is empty");
        CapabilityValue top = std::move(values_.back());
        values_.pop_back();
        return top;
    }
    Result<int32_t> pop_number() {
        Result<CapabilityValue> top = pop();
        if (!top) return top.error();
        if (const int32_t* number = std::get_if<int32_t>(&*top)) return *number;
        return invalid("non-number on stack with %s");
    }

private:
    std::vector<CapabilityValue> values_;
};

// Keeps the low 32 bits, so INT32_MAX + 1 becomes INT32_MIN. Callers compute in 64 bits first, so
// no signed overflow happens on the way.
int32_t wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// push(a op b) where b was on top. Division by zero gives 0, and the one
// overflowing quotient wraps, so no input can trap.
std::optional<int32_t> binary(char op, int32_t a, int32_t b) {
    // 64 bits hold every result: the largest product is 2^62, and INT32_MIN / -1 gives 2^31, which
    // wrap turns back into INT32_MIN.
    int64_t x = a, y = b;
    switch (op) {
        case '+': return wrap(x + y);
        case '-': return wrap(x - y);
        case '*': return wrap(x * y);
        case '/': return y == 0 ? 0 : wrap(x / y);
        case 'm': return y == 0 ? 0 : wrap(x % y);
        case '&': return a & b;
        case '|': return a | b;
        case '^': return a ^ b;
        case '=': return a == b;
        case '>': return a > b;
        case '<': return a < b;
        case 'A': return a != 0 && b != 0;
        case 'O': return a != 0 || b != 0;
        default: return std::nullopt;
    }
}

// Position just past the end of a branch that is not taken: past the
// matching %e (when stop_at_else) or %;, nested %? ... %; included.
size_t skip_branch(std::string_view text, size_t pos, bool stop_at_else) {
    // Counts the %? opened since the start, so the %e and %; of an inner conditional are passed
    // over. In "%?%p2%tX%eY%;Z%eW%;" the search for an else ends just before W.
    int depth = 0;
    while (pos < text.size()) {
        if (text[pos] != '%') {
            ++pos;
            continue;
        }
        if (pos + 1 >= text.size()) return text.size();
        char op = text[pos + 1];
        // Both bytes are taken at once, so the second '%' of "%%e" does not begin a %e.
        pos += 2;
        if (op == '?') {
            ++depth;
        } else if (op == ';') {
            if (depth == 0) return pos;
            --depth;
        } else if (op == 'e' && depth == 0 && stop_at_else) {
            return pos;
        }
    }
    // A missing %; is tolerated: the skip then runs to the end of the text.
    return pos;
}

// Reads %[[:]flags][width[.precision]]conversion, `first` being the byte
// after '%'. Nothing (without error) when the string ends first.
Result<std::optional<CapabilityFormat>> read_format(std::string_view text, size_t& pos,
                                                    char first) {
    using Found = std::optional<CapabilityFormat>;
    enum class Stage { Flags, Width, Precision } stage = Stage::Flags;
    CapabilityFormat format;
    char c = first;
    // The colon lets a format begin with '-' or '+', which right after '%' are the subtraction and
    // addition operators: "%:-5d" left-aligns, "%-" subtracts.
    if (c == ':') {
        if (pos >= text.size()) return Found{};
        c = text[pos++];
    }
    for (;;) {
        if (is_conversion(c)) {
            format.conversion = c;
            return Found{format};
        }
        if (c == 'c') return invalid("bad FormatOp char");
        switch (stage) {
            case Stage::Flags:
                // A digit or '.' ends the flags for good. In "%05.3d" the 0 sets zero, the 5
                // becomes the width, and the dot starts a precision of 3.
                if (c == '-') format.left = true;
                else if (c == '+') format.plus = true;
                else if (c == '#') format.alt = true;
                else if (c == ' ') format.space = true;
                else if (c == '0') format.zero = true, stage = Stage::Width;
                else if (is_digit(c)) format.width = c - '0', stage = Stage::Width;
                else if (c == '.') format.precision = 0, stage = Stage::Precision;
                else return invalid("invalid format specifier");
                break;
            case Stage::Width:
                if (is_digit(c)) {
                    // The bound is tested after each digit, so the new width is at most 655359 and
                    // cannot overflow 32 bits.
                    format.width = format.width * 10 + (c - '0');
                    if (format.width > kMaxFormatWidth) return invalid("format width overflow");
                } else if (c == '.') {
                    format.precision = 0, stage = Stage::Precision;
                } else {
                    return invalid("invalid format specifier");
                }
                break;
            case Stage::Precision:
                if (!is_digit(c)) return invalid("invalid format specifier");
                // Starts from the 0 stored at the dot, so "%.d" means precision 0, not no
                // precision.
                format.precision = *format.precision * 10 + (c - '0');
                if (*format.precision > kMaxFormatWidth)
                    return invalid("format precision overflow");
                break;
        }
        if (pos >= text.size()) return Found{};
        c = text[pos++];
    }
}

// Reads the digits of %{nn} up to '}'. Nothing when the string ends first.
Result<std::optional<int32_t>> read_constant(std::string_view text, size_t& pos) {
    // The limit is checked per digit, so value never gets near the 64-bit range. "%{}" has no
    // digits and yields 0.
    int64_t value = 0;
    while (pos < text.size()) {
        char c = text[pos++];
        if (c == '}') return std::optional<int32_t>{static_cast<int32_t>(value)};
        if (!is_digit(c)) return invalid("bad int constant");
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) return invalid("int constant too large");
    }
    return std::optional<int32_t>{};
}

}  // namespace

Result<std::string> expand_capability(std::string_view text, std::span<const CapabilityValue> given,
                                      CapabilityVariables& variables) {
    std::array<CapabilityValue, 9> params{};
    // Copied because %i changes them. Slots without an argument keep the variant's default, the
    // number 0, and arguments past the ninth are ignored.
    for (size_t i = 0; i < given.size() && i < params.size(); ++i) params[i] = given[i];
    std::array<CapabilityValue, 26> dynamics{};
    ValueStack stack;
    std::string out;

    size_t pos = 0;
    while (pos < text.size()) {
        char c = text[pos++];
        if (c != '%') {
            out += c;
            continue;
        }
        if (pos >= text.size()) break;
        char op = text[pos++];
        switch (op) {
            case '%': out += '%'; break;
            case 'c':
            case 'd':
            case 'o':
            case 'x':
            case 'X':
            case 's': {
                Result<CapabilityValue> value = stack.pop();
                if (!value) return value.error();
                CapabilityFormat format;
                format.conversion = op;
                if (Result<void> r = format_capability_value(*value, format, out); !r)
                    return r.error();
                break;
            }
            case ':':
            case '#':
            case ' ':
            case '.':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': {
                // op is already consumed, so it is passed along as the first byte of the format.
                // The value is popped only once the format is complete.
                Result<std::optional<CapabilityFormat>> format = read_format(text, pos, op);
                if (!format) return format.error();
                if (!*format) return out;
                Result<CapabilityValue> value = stack.pop();
                if (!value) return value.error();
                if (Result<void> r = format_capability_value(*value, **format, out); !r)
                    return r.error();
                break;
            }
            case 'p': {
                if (pos >= text.size()) return out;
                char digit = text[pos++];
                if (digit < '1' || digit > '9') return invalid("bad param number");
                stack.push(params[digit - '1']);
                break;
            }
            case 'P':
            case 'g': {
                if (pos >= text.size()) return out;
                char name = text[pos++];
                CapabilityValue* slot = nullptr;
                if (name >= 'a' && name <= 'z') slot = &dynamics[name - 'a'];
                else if (name >= 'A' && name <= 'Z') slot = &variables.statics[name - 'A'];
                else
                    return invalid(op == 'P' ? "bad variable name in %P"
                                             : "bad variable name in %g");
                if (op == 'g') {
                    stack.push(*slot);
                } else {
                    Result<CapabilityValue> value = stack.pop();
                    if (!value) return value.error();
                    *slot = std::move(*value);
                }
                break;
            }
            case '\'': {
                // Needs two more bytes, the character and its closing quote: "%'A'" pushes 65. The
                // unsigned cast keeps bytes from 0x80 up at 128 to 255 rather than negative.
                if (pos + 1 >= text.size()) return out;
                char ch = text[pos];
                if (text[pos + 1] != '\'') return invalid("malformed character constant");
                pos += 2;
                stack.push_number(static_cast<int32_t>(static_cast<unsigned char>(ch)));
                break;
            }
            case '{': {
                Result<std::optional<int32_t>> constant = read_constant(text, pos);
                if (!constant) return constant.error();
                if (!*constant) return out;
                stack.push_number(**constant);
                break;
            }
            case 'l': {
                Result<CapabilityValue> value = stack.pop();
                if (!value) return value.error();
                const std::string* s = std::get_if<std::string>(&*value);
                if (!s) return invalid("a non-str was used with %l");
                stack.push_number(static_cast<int32_t>(std::min<size_t>(s->size(), INT32_MAX)));
                break;
            }
            case '+':
            case '-':
            case '*':
            case '/':
            case 'm':
            case '&':
            case '|':
            case '^':
            case '=':
            case '>':
            case '<':
            case 'A':
            case 'O': {
                // The right operand was pushed last and comes off first: "%p1%p2%-" with 10 and 3
                // gives 7.
                Result<int32_t> b = stack.pop_number();
                if (!b) return b.error();
                Result<int32_t> a = stack.pop_number();
                if (!a) return a.error();
                // The case labels above match the operators binary knows, so the optional holds a
                // value; a label added here without a case there would dereference an empty one.
                stack.push_number(*binary(op, *a, *b));
                break;
            }
            case '!':
            case '~': {
                Result<int32_t> a = stack.pop_number();
                if (!a) return a.error();
                stack.push_number(op == '!' ? static_cast<int32_t>(*a == 0) : ~*a);
                break;
            }
            case 'i':
                for (size_t i = 0; i < 2; ++i) {
                    // Turns zero-based row and column into the one-based form many terminals
                    // expect: 4 and 9 become 5 and 10. Values that %p already pushed keep the old
                    // number, and string parameters are left alone.
                    if (int32_t* n = std::get_if<int32_t>(&params[i])) *n = wrap(int64_t{*n} + 1);
                }
                break;
            case '?':
            // Markers for skip_branch; when execution reaches them there is nothing to do.
            case ';': break;
            case 't': {
                Result<int32_t> condition = stack.pop_number();
                if (!condition) return condition.error();
                // A nonzero condition just runs on into the branch. On zero the position lands
                // after the matching %e, where the else part, or the next condition of an else-if
                // chain, is evaluated; with no %e it lands after %;.
                if (*condition == 0) pos = skip_branch(text, pos, true);
                break;
            }
            // Passing false makes the skip ignore further %e at this level. In
            // "%?%p1%tA%e%p2%tB%eC%;" a nonzero first parameter prints A and resumes after %;.
            case 'e':
                // Reached only at the end of a branch that ran: skip the rest.
                pos = skip_branch(text, pos, false);
                break;
            default: return invalid(std::string("unrecognized format option ") + op);
        }
    }
    return out;
}

}  // namespace runner
