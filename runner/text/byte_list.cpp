#include "runner/text/byte_list.h"

#include <array>
#include <cstdint>

#include "runner/text/byte_words.h"

namespace runner {
namespace {

// "<value>, " for every byte value, in eight bytes (written whole, then the
// end advanced by its length).
struct ByteText {
    char text[8];
    uint8_t length;  // with the ", "
};

const std::array<ByteText, 256>& byte_texts() {
    static const std::array<ByteText, 256> table = [] {
        std::array<ByteText, 256> t{};
        for (unsigned v = 0; v < 256; ++v) {
            std::string text = std::to_string(v) + ", ";
            std::char_traits<char>::copy(t[v].text, text.data(), text.size());
            t[v].length = static_cast<uint8_t>(text.size());
        }
        return t;
    }();
    return table;
}

// How many bytes of the word are at least k (k <= 128): each such byte sets
// its top bit, and one multiplication adds those bits up in the top byte.
uint64_t count_at_least(uint64_t word, uint64_t k) {
    using byte_words::kHighs;
    using byte_words::kOnes;
    const uint64_t flags = (((word | kHighs) - k * kOnes) | word) & kHighs;
    return ((flags >> 7) * kOnes) >> 56;
}

}  // namespace

std::size_t byte_list_size(std::string_view bytes) {
    // A byte takes one, two or three digits and ", ".
    std::size_t digits = bytes.size(), i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        const uint64_t word = byte_words::at(bytes, i);
        digits += count_at_least(word, 10) + count_at_least(word, 100);
    }
    for (; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        digits += (c >= 10) + (c >= 100);
    }
    return bytes.empty() ? 2 : digits + 2 * bytes.size();  // "[", ", " between, "]"
}

void append_byte_list(std::string& text, std::string_view bytes) {
    const auto& table = byte_texts();
    text += '[';
    for (std::size_t start = 0; start < bytes.size(); start += kByteListBlock) {
        const std::string_view part = bytes.substr(start, kByteListBlock);
        const std::size_t used = text.size();
        text.resize(used + 5 * part.size() + sizeof(ByteText::text));
        char* at = text.data() + used;
        for (unsigned char c : part) {
            std::char_traits<char>::copy(at, table[c].text, sizeof table[c].text);
            at += table[c].length;
        }
        text.resize(static_cast<std::size_t>(at - text.data()));
    }
    if (!bytes.empty()) text.resize(text.size() - 2);  // no ", " after the last
    text += ']';
}

}  // namespace runner
