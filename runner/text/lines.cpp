/*
 * Cuts a text at its line feeds into views of the caller's storage, which must outlive them.
 */
#include "runner/text/text.h"

namespace runner {

std::vector<TextLine> split_lines(std::string_view text) {
    std::vector<TextLine> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back({text, false});
            break;
        }
        lines.push_back({text.substr(0, nl), true});
        // After a final line feed nothing remains, so no empty line is added.
        text.remove_prefix(nl + 1);
    }
    return lines;
}

}  // namespace runner
