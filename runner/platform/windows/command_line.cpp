#include "runner/platform/windows/command_line.h"

#include <algorithm>
#include <cwctype>

namespace runner::platform::win {
namespace {

std::wstring upper(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(c));
    return out;
}

// The name part of "NAME=value"; a leading '=' belongs to the name (the
// hidden per-drive entries such as "=C:=C:\work").
std::wstring_view name_of(std::wstring_view entry) {
    size_t eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

}  // namespace

std::wstring quote_argument(const std::wstring& arg) {
    bool needs = arg.empty() || arg.find_first_of(L" \t\n\v\"") != std::wstring::npos;
    if (!needs) return arg;
    // Backslashes are literal except before a quote: there each one is
    // doubled, and so are those before the closing quote.
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::optional<std::wstring> build_command_line(const std::wstring& program,
                                               const std::vector<std::wstring>& args) {
    // The program name is read up to the closing quote, without escapes.
    if (program.find_first_of(std::wstring(L"\"\0", 2)) != std::wstring::npos) return std::nullopt;
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& arg : args) {
        if (arg.find(L'\0') != std::wstring::npos) return std::nullopt;
        line += L' ';
        line += quote_argument(arg);
    }
    return line;
}

std::wstring build_environment_block(
    const std::vector<std::wstring>& current,
    const std::vector<std::pair<std::wstring, std::wstring>>& changes) {
    std::vector<std::wstring> entries;
    for (const std::wstring& entry : current) {
        std::wstring name = upper(name_of(entry));
        bool replaced = std::any_of(changes.begin(), changes.end(), [&](const auto& change) {
            return upper(change.first) == name;
        });
        if (!replaced) entries.push_back(entry);
    }
    // A name given twice takes its last value.
    for (size_t i = 0; i < changes.size(); ++i) {
        std::wstring name = upper(changes[i].first);
        bool later =
            std::any_of(changes.begin() + static_cast<std::ptrdiff_t>(i) + 1, changes.end(),
                        [&](const auto& change) { return upper(change.first) == name; });
        if (!later) entries.push_back(changes[i].first + L"=" + changes[i].second);
    }
    // The system expects the block sorted by name, case-insensitively.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::wstring& a, const std::wstring& b) {
                         return upper(name_of(a)) < upper(name_of(b));
                     });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

}  // namespace runner::platform::win
