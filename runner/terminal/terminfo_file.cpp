/*
 * Reads a compiled terminfo description from a stream into maps keyed by capability name. The
 * sections carry no markers, so parse_terminfo must read them in file order (header, names,
 * booleans, numbers, string offsets, string table), with the header's sizes telling it how much to
 * take. Capabilities are identified by position alone, and the name tables turn an index into a
 * key. read_terminfo_file opens the file and turns exceptions from reading into an error result.
 */
#include "runner/terminal/terminfo_file.h"

#include <array>
#include <exception>
#include <filesystem>
#include <fstream>

#include "runner/terminal/capability_names.h"

namespace runner {
namespace {

// The second magic number selects four-byte numbers; header fields and string offsets stay two
// bytes wide in both.
constexpr int kMagic16 = 0432;
constexpr int kMagic32 = 01036;

Error malformed(const std::string& what) {
    return custom_error(ErrorKind::InvalidData, "malformed terminfo description: " + what);
}

int32_t little_endian(const unsigned char* p, size_t width) {
    // The cast to int16_t extends the sign, so FF FF reads as -1 and FE FF as -2, the marks for
    // absent and cancelled.
    if (width == 2) return static_cast<int16_t>(p[0] | (p[1] << 8));
    return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                (uint32_t{p[3]} << 24));
}

// Exactly `size` bytes from `in`, or false when the input ends first.
bool read_exact(std::streambuf& in, size_t size, std::string& out) {
    out.resize(size);
    return size == 0 || in.sgetn(out.data(), static_cast<std::streamsize>(size)) ==
                            static_cast<std::streamsize>(size);
}

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::vector<std::string> split_names(const std::string& section) {
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        size_t bar = section.find('|', start);
        // Without another bar, bar - start is larger than what is left, and substr stops at the
        // end of the section.
        names.push_back(section.substr(start, bar - start));
        if (bar == std::string::npos) return names;
        start = bar + 1;
    }
}

}  // namespace

Result<TerminalDescription> parse_terminfo(std::streambuf& in) {
    std::string header;
    if (!read_exact(in, 12, header)) return malformed("short header");
    std::array<int32_t, 6> h{};
    for (size_t i = 0; i < h.size(); ++i) h[i] = little_endian(bytes(header) + 2 * i, 2);
    const int32_t magic = h[0];
    if (magic != kMagic16 && magic != kMagic32) return malformed("unknown magic number");
    // Must come before the conversion to size_t below, where -1 would become an enormous size.
    for (size_t i = 1; i < h.size(); ++i) {
        if (h[i] < 0) return malformed("negative section size");
    }
    const size_t names_size = h[1], bool_count = h[2], num_count = h[3], str_count = h[4],
                 table_size = h[5];
    const size_t num_width = magic == kMagic32 ? 4 : 2;

    TerminalDescription description;
    std::string section;

    if (!read_exact(in, names_size, section)) return malformed("names cut short");
    size_t end = section.find('\0');
    if (end == std::string::npos) return malformed("names not terminated");
    description.names = split_names(section.substr(0, end));

    if (!read_exact(in, bool_count, section)) return malformed("booleans cut short");
    // The whole section was read even if it has more entries than there are names, which keeps the
    // stream in step for the next one.
    for (size_t i = 0; i < bool_count && i < kBooleanCapabilityCount; ++i) {
        if (section[i] == 1) description.booleans[kBooleanCapabilityNames[i]] = true;
    }
    // Numbers start on an even offset.
    if ((names_size + bool_count) % 2 != 0 && !read_exact(in, 1, section)) {
        return malformed("padding cut short");
    }

    if (!read_exact(in, num_count * num_width, section)) return malformed("numbers cut short");
    for (size_t i = 0; i < num_count && i < kNumberCapabilityCount; ++i) {
        int32_t value = little_endian(bytes(section) + i * num_width, num_width);
        // Negative means absent or cancelled. Leaving the entry out lets callers test with find.
        if (value >= 0) description.numbers[kNumberCapabilityNames[i]] = value;
    }

    std::string offsets;
    if (!read_exact(in, str_count * 2, offsets)) return malformed("string offsets cut short");
    std::string table;
    if (!read_exact(in, table_size, table)) return malformed("string table cut short");
    for (size_t i = 0; i < str_count && i < kStringCapabilityCount; ++i) {
        int32_t offset = little_endian(bytes(offsets) + 2 * i, 2);
        if (offset == -1 || offset == -2) continue;  // absent or cancelled
        if (offset < 0 || static_cast<size_t>(offset) >= table_size) {
            return malformed("string offset outside the table");
        }
        // Offsets may point into the middle of another string, so each string is cut from its own
        // offset to the next NUL.
        size_t stop = table.find('\0', static_cast<size_t>(offset));
        if (stop == std::string::npos) return malformed("string not terminated");
        description.strings[kStringCapabilityNames[i]] = table.substr(offset, stop - offset);
    }
    return description;
}

Result<TerminalDescription> read_terminfo_file(const std::string& path) {
    // The buffer outlives the file object, which is given it before opening.
    std::array<char, 8192> buffer;
    std::filebuf file;
    file.pubsetbuf(buffer.data(), buffer.size());
    // Building the path from char8_t marks the bytes as UTF-8; from plain char, Windows would use
    // the active code page.
    std::u8string utf8(path.begin(), path.end());
    if (!file.open(std::filesystem::path(utf8), std::ios::in | std::ios::binary)) {
        return custom_error(ErrorKind::NotFound, "cannot open terminfo description " + path);
    }
    // The stream library reports a failing read (a directory, an I/O error)
    // by throwing; here that is just one more unreadable description.
    try {
        return parse_terminfo(file);
    } catch (const std::exception& failure) {
        return custom_error(ErrorKind::InvalidData,
                            "cannot read terminfo description " + path + ": " + failure.what());
    }
}

}  // namespace runner
