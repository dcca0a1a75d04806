// The compiled terminfo reader, over the bytes of a description file.
//
// Input: one byte choosing how the stream hands out its bytes (all at once,
// or in small pieces as a file read through a buffer does), then the file.
// The reader must give the same answer either way, consume exactly the
// sections its header declares, and return descriptions that hold together.
// A description it accepts is compiled again by the small writer below and
// must read back equal.
#include <algorithm>
#include <map>
#include <streambuf>
#include <string>

#include "fuzz/check.h"
#include "runner/terminal/capability_names.h"
#include "runner/terminal/terminfo_file.h"

namespace {

using fuzz::check;
using runner::TerminalDescription;

// Hands out `text` at most `piece` bytes per refill; counts what was taken.
class PieceBuffer : public std::streambuf {
public:
    PieceBuffer(std::string_view text, size_t piece) : text_(text), piece_(piece) {}
    size_t consumed() const { return start_ + static_cast<size_t>(gptr() - eback()); }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (end_ >= text_.size()) return traits_type::eof();
        start_ = end_;
        end_ = start_ + std::min(piece_, text_.size() - start_);
        char* base = const_cast<char*>(text_.data());  // never written through
        setg(base + start_, base + start_, base + end_);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string_view text_;
    size_t piece_;
    size_t start_ = 0;  // offset of the get area in text_
    size_t end_ = 0;    // offset just past it
};

int16_t le16(std::string_view s, size_t at) {
    return static_cast<int16_t>(static_cast<unsigned char>(s[at]) |
                                (static_cast<unsigned char>(s[at + 1]) << 8));
}

// The bytes a file with this header declares (header included).
size_t declared_size(std::string_view file) {
    size_t names = le16(file, 2), bools = le16(file, 4), nums = le16(file, 6), strs = le16(file, 8),
           table = le16(file, 10);
    size_t width = le16(file, 0) == 01036 ? 4 : 2;
    return 12 + names + bools + (names + bools) % 2 + nums * width + strs * 2 + table;
}

void put16(std::string& out, int value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

template <size_t N>
size_t index_of(const std::array<const char*, N>& names, const std::string& name) {
    for (size_t i = 0; i < N; ++i) {
        if (name == names[i]) return i;
    }
    check(false, "a capability name that is not in the standard list: " + name);
    return 0;
}

// Compiles a description in the layout of term(5); 32-bit numbers only
// when a value needs them.
std::string compile(const TerminalDescription& d) {
    std::string names;
    for (size_t i = 0; i < d.names.size(); ++i) names += (i ? "|" : "") + d.names[i];
    names.push_back('\0');

    std::string bools;
    for (const auto& [name, on] : d.booleans) {
        size_t i = index_of(runner::kBooleanCapabilityNames, name);
        if (bools.size() <= i) bools.resize(i + 1, '\0');
        bools[i] = on ? 1 : 0;
    }
    bool wide = std::any_of(d.numbers.begin(), d.numbers.end(),
                            [](const auto& n) { return n.second > 0x7FFF; });
    std::vector<int32_t> numbers;
    for (const auto& [name, value] : d.numbers) {
        size_t i = index_of(runner::kNumberCapabilityNames, name);
        if (numbers.size() <= i) numbers.resize(i + 1, -1);
        numbers[i] = value;
    }
    std::vector<int> offsets;
    std::string table;
    for (const auto& [name, value] : d.strings) {
        size_t i = index_of(runner::kStringCapabilityNames, name);
        if (offsets.size() <= i) offsets.resize(i + 1, -1);
        offsets[i] = static_cast<int>(table.size());
        table += value;
        table.push_back('\0');
    }
    if (table.size() > 0x7FFF) return {};  // too big for this layout

    std::string out;
    put16(out, wide ? 01036 : 0432);
    put16(out, static_cast<int>(names.size()));
    put16(out, static_cast<int>(bools.size()));
    put16(out, static_cast<int>(numbers.size()));
    put16(out, static_cast<int>(offsets.size()));
    put16(out, static_cast<int>(table.size()));
    out += names;
    out += bools;
    if ((names.size() + bools.size()) % 2) out.push_back('\0');
    for (int32_t n : numbers) {
        put16(out, n);
        if (wide) put16(out, n >> 16);
    }
    for (int offset : offsets) put16(out, offset);
    out += table;
    return out;
}

bool same(const TerminalDescription& a, const TerminalDescription& b) {
    return a.names == b.names && a.booleans == b.booleans && a.numbers == b.numbers &&
           a.strings == b.strings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0] % 4 == 0 ? size : 1 + data[0] % 13;
    std::string_view file = fuzz::as_text(data + 1, size - 1);

    PieceBuffer whole(file, file.size() + 1);
    runner::Result<TerminalDescription> read = runner::parse_terminfo(whole);
    PieceBuffer pieces(file, piece);
    runner::Result<TerminalDescription> read_in_pieces = runner::parse_terminfo(pieces);

    check(read.ok() == read_in_pieces.ok(), "the same answer whatever the stream's pieces");
    if (!read) {
        check(read.error().kind == runner::ErrorKind::InvalidData, "a bad file is InvalidData");
        check(read.error().message == read_in_pieces.error().message,
              "the same refusal whatever the stream's pieces");
        return 0;
    }
    check(same(*read, *read_in_pieces), "the same description whatever the stream's pieces");
    check(whole.consumed() == declared_size(file) && pieces.consumed() == whole.consumed(),
          "exactly the declared sections are read");

    const TerminalDescription& d = *read;
    check(!d.names.empty(), "a description has at least one name");
    for (const auto& name : d.names) {
        check(name.find_first_of(std::string("|\0", 2)) == std::string::npos,
              "names hold no separator and no NUL");
    }
    for (const auto& [name, on] : d.booleans) check(on, "only set booleans are kept");
    for (const auto& [name, value] : d.numbers) check(value >= 0, "only present numbers are kept");
    for (const auto& [name, value] : d.strings) {
        check(value.find('\0') == std::string::npos, "strings end at their NUL");
    }

    std::string compiled = compile(d);
    if (compiled.empty()) return 0;
    PieceBuffer again_buffer(compiled, compiled.size() + 1);
    runner::Result<TerminalDescription> again = runner::parse_terminfo(again_buffer);
    check(again.ok(), "a compiled description is read");
    check(same(*again, d), "a compiled description reads back equal");
    return 0;
}
