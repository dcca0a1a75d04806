// The pieces every part of the golden suite shares (golden_base.h).
#include "tests/golden_base.h"

#include <string_view>
#include <utility>

#include "runner/platform/exit_values.h"
#include "runner/platform/files.h"
#include "runner/platform/signals.h"

namespace golden {

namespace platform = runner::platform;

int32_t ToolOutput::exit_code() const {
    // Values above INT32_MAX turn negative: 0xC0000005 reads as -1073741819. Since 0xFFFFFFFF
    // reads as -1 too, only status tells that value from no exit value.
    return status ? static_cast<int32_t>(*status) : -1;
}

std::string project_root() { return GOLDEN_VELL_PROJECT_ROOT; }

std::string golden_dir() { return platform::join_path(project_root(), "tests/golden/vell"); }

std::string bash_word(const std::string& text) {
    auto plain = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("_./:+@%=,-").find(static_cast<char>(c)) != std::string_view::npos;
    };
    // An empty word needs its quotes, or bash would drop the argument.
    bool quote = text.empty();
    for (unsigned char c : text) quote = quote || !plain(c);
    if (!quote) return text;
    std::string word = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string signal_text(int signal) {
    std::string text = "signal " + std::to_string(signal);
    if (*platform::signal_name(signal)) {
        text += " (" + std::string(platform::signal_name(signal)) + ")";
    }
    return text;
}

std::string ending_text(const ToolOutput& out) {
    // An exit status wins over a signal when both are set. The number is printed signed, while the
    // exception lookup gets the raw unsigned value.
    if (out.status) {
        std::string text = "exit status " + std::to_string(out.exit_code());
        if (std::optional<std::string> exception = platform::exception_exit(*out.status)) {
            text += ": unhandled exception " + *exception;
        }
        return text;
    }
    if (out.signal) return "ended by " + signal_text(*out.signal);
    return "ended without an exit status";
}

namespace {
FlowSettings& settings_in_force() {
    // One object shared by the setter and all readers, without a lock. Even before it is set, the
    // grace time and output limit hold their defaults.
    static FlowSettings settings;  // all off until set
    return settings;
}
}  // namespace

void set_flow_settings(FlowSettings settings) { settings_in_force() = std::move(settings); }

const FlowSettings& flow_settings() { return settings_in_force(); }

}  // namespace golden
