/*
 * Splits the command line into counted options, their values and free arguments, using
 * option_table for the known names. Scanner walks the arguments once with next_, which record also
 * advances when an option takes its value from the following argument. The first problem is stored
 * in refusal_ and ends the scan, so an error returns no partial result. Repeated options pass the
 * scan and are found separately by repeat_refusal.
 */
#include "runner/options/arguments.h"

#include <algorithm>

namespace runner {
namespace {

// Length of the UTF-8 character starting at text[pos], so that an unknown
// letter is named whole even when it is not ASCII.
std::size_t char_length(std::string_view text, std::size_t pos) {
    auto lead = static_cast<unsigned char>(text[pos]);
    // A stray continuation byte counts as one character; the minimum below keeps a sequence cut
    // off at the end of the text within bounds.
    std::size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return std::min(len, text.size() - pos);
}

bool is_one_char(std::string_view text) {
    return !text.empty() && char_length(text, 0) == text.size();
}

std::optional<std::size_t> find_long(std::string_view name) {
    const auto& table = option_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The empty check stops an empty name, as in "--=x", from matching an option that has no
        // long name.
        if (!table[i].long_name.empty() && table[i].long_name == name) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> find_short(std::string_view letter) {
    const auto& table = option_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i].short_name.empty() && table[i].short_name == letter) return i;
    }
    return std::nullopt;
}

std::string unrecognized(std::string_view name) {
    return "Unrecognized option: '" + std::string(name) + "'";
}

class Scanner {
public:
    explicit Scanner(std::span<const std::string> args) : args_(args) {}

    Result<ScannedArguments> run() {
        while (next_ < args_.size()) {
            const std::string& arg = args_[next_++];
            // Seen only in an argument's own place: a "--" right after an option still waiting for
            // its value is consumed by record as that value.
            if (arg == "--") {
                while (next_ < args_.size()) out_.free.push_back(args_[next_++]);
            } else if (arg.empty() || arg == "-" || arg[0] != '-') {
                out_.free.push_back(arg);
            } else if (arg.rfind("--", 0) == 0) {
                long_option(std::string_view(arg).substr(2));
            } else {
                short_group(std::string_view(arg).substr(1));
            }
            if (!refusal_.empty()) return custom_error(ErrorKind::InvalidInput, refusal_);
        }
        return std::move(out_);
    }

private:
    void long_option(std::string_view body) {
        std::size_t eq = body.find('=');
        std::string_view name = body.substr(0, eq);
        std::optional<std::string> attached;
        if (eq != std::string_view::npos) attached = std::string(body.substr(eq + 1));
        // A single character after two dashes is looked up as a letter, so "--x" means the same as
        // "-x".
        auto index = is_one_char(name) ? find_short(name) : find_long(name);
        if (!index) {
            refusal_ = unrecognized(name);
            return;
        }
        record(*index, name, std::move(attached));
    }

    void short_group(std::string_view letters) {
        std::size_t pos = 0;
        while (pos < letters.size() && refusal_.empty()) {
            std::string_view letter = letters.substr(pos, char_length(letters, pos));
            pos += letter.size();
            auto index = find_short(letter);
            if (!index) {
                refusal_ = unrecognized(letter);
                return;
            }
            if (option_table()[*index].arity == OptionArity::Flag) {
                record(*index, letter, std::nullopt);
                continue;
            }
            std::optional<std::string> attached;
            // The rest of the group is the value: if x takes one, "-x42" gives "42", and no
            // further letters are read.
            if (pos < letters.size()) attached = std::string(letters.substr(pos));
            record(*index, letter, std::move(attached));
            return;
        }
    }

    // name: as written (long name or letter), for the messages.
    void record(std::size_t index, std::string_view name, std::optional<std::string> attached) {
        // The table index is also the position that ScannedArguments reads by OptionId, so table
        // order and enum order must agree.
        GivenOption& given = out_.given[index];
        if (option_table()[index].arity == OptionArity::Flag) {
            // Only the long form gets here with a value; "--name=" is refused too, since the
            // attached string is present though empty.
            if (attached) {
                refusal_ = "Option '" + std::string(name) + "' does not take an argument";
                return;
            }
            ++given.count;
            return;
        }
        if (!attached) {
            if (next_ >= args_.size()) {
                refusal_ = "Argument to option '" + std::string(name) + "' missing";
                return;
            }
            attached = args_[next_++];
        }
        ++given.count;
        given.values.push_back(std::move(*attached));
    }

    std::span<const std::string> args_;
    std::size_t next_ = 0;
    ScannedArguments out_;
    std::string refusal_;
};

}  // namespace

Result<ScannedArguments> scan_arguments(std::span<const std::string> args) {
    return Scanner(args).run();
}

std::optional<std::string> repeat_refusal(const ScannedArguments& arguments) {
    const auto& table = option_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].arity == OptionArity::Repeatable) continue;
        // Short and long spellings share one count, so giving an option once in each form is
        // refused as well; the message uses the table's display name, not what was typed.
        if (arguments.given[i].count > 1) {
            return "Option '" + option_display_name(table[i]) + "' given more than once";
        }
    }
    return std::nullopt;
}

}  // namespace runner
