// The compiled-description reader against the system's terminfo database and
// entries compiled by tic from our own sources (read independently by
// ncurses' infocmp and tput), and against damaged files.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "runner/platform/files.h"
#include "runner/terminal/capability_names.h"
#include "runner/terminal/expand.h"
#include "runner/terminal/padding.h"
#include "runner/terminal/terminfo_file.h"
#include "runner/terminal/terminfo_search.h"
#include "selftest/unit/terminal/terminfo_tools.h"

namespace runner {
namespace {

using testing::tput;
using ToolEnv = std::vector<std::pair<std::string, std::string>>;

Result<TerminalDescription> parse_bytes(const std::string& bytes) {
    // Parsing from memory lets the tests feed cut or altered bytes without writing a file for each
    // case.
    std::stringbuf in(bytes);
    return parse_terminfo(in);
}

// What a terminal receives for the capability: padding is no output.
std::string expand_with(const std::string& capability, std::vector<CapabilityValue> params) {
    // The variables are new for each call, so nothing one capability stores can reach the next
    // expansion.
    CapabilityVariables variables;
    Result<std::string> out = expand_capability(capability, params, variables);
    EXPECT_TRUE(out.ok()) << capability;
    return out.ok() ? without_padding(*out) : "";
}

bool is_standard(const char* name, const auto& table) {
    for (const char* known : table) {
        // Converting to std::string compares the characters; comparing the two pointers would only
        // test whether they are the same address.
        if (std::string(known) == name) return true;
    }
    return false;
}

// infocmp's terminfo listing leaves out the obsolete termcap-only
// capabilities (the names starting with "OT").
template <class Map>
Map without_obsolete(const Map& capabilities) {
    Map kept;
    for (const auto& [name, value] : capabilities) {
        // rfind with position 0 can only match at the start, so this is a prefix test: "OTbs" is
        // dropped, while a name with "OT" further in is kept.
        if (name.rfind("OT", 0) != 0) kept.emplace(name, value);
    }
    return kept;
}

// The standard booleans, numbers and string names as `infocmp -1` lists them.
void expect_same_as_infocmp(const std::string& term, const TerminalDescription& description,
                            const ToolEnv& env) {
    // "-1" puts one capability on each line, which the loop below relies on.
    testing::ToolRun listing = testing::run_tool("infocmp", {"-1", term}, env);
    ASSERT_TRUE(listing.ok) << "infocmp " << term;
    std::map<std::string, bool> booleans;
    std::map<std::string, int32_t> numbers;
    std::set<std::string> strings;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        // Capability lines start with a tab and end with a comma; comments and the line of names
        // do not start with a tab. The empty test comes first because line[0] and back() need a
        // character.
        if (line.empty() || line[0] != '\t' || line.back() != ',') continue;
        // Cuts the tab and the comma: "\tcolors#8," has 10 characters, so 8 are taken from index
        // 1, giving "colors#8".
        std::string field = line.substr(1, line.size() - 2);
        size_t hash = field.find('#'), equals = field.find('=');
        // Whichever sign comes first decides the kind, since a string value may itself hold '#'.
        // In "x=a#b" the '=' is at 1 and the '#' at 3, so it is a string named x.
        if (equals != std::string::npos && (hash == std::string::npos || equals < hash)) {
            std::string name = field.substr(0, equals);
            if (is_standard(name.c_str(), kStringCapabilityNames)) strings.insert(name);
        } else if (hash != std::string::npos) {
            std::string name = field.substr(0, hash);
            if (is_standard(name.c_str(), kNumberCapabilityNames)) {
                // Base 0 accepts both decimal and 0x notation, so "0x1000000" is read as 16777216
                // and "80" as 80.
                numbers[name] = static_cast<int32_t>(std::stol(field.substr(hash + 1), nullptr, 0));
            }
        } else if (is_standard(field.c_str(), kBooleanCapabilityNames)) {
            booleans[field] = true;
        }
    }
    EXPECT_EQ(without_obsolete(description.booleans), booleans) << term;
    EXPECT_EQ(without_obsolete(description.numbers), numbers) << term;
    // Only names are compared for strings, because the listing shows values in escaped source
    // form. The values themselves are checked through tput by the caller.
    std::set<std::string> parsed_strings;
    for (const auto& [name, value] : without_obsolete(description.strings))
        parsed_strings.insert(name);
    EXPECT_EQ(parsed_strings, strings) << term;
}

// The description of `term` found through `locations`, read by us and by
// ncurses' infocmp and tput (run with `env`): the same capabilities, colour
// count, colours and plain strings.
void expect_read_as_ncurses_reads(const std::string& term, const TerminfoLocations& locations,
                                  const ToolEnv& env, const std::vector<int>& colors) {
    std::optional<std::string> path = find_terminfo_file(term, locations);
    ASSERT_TRUE(path) << "no description for " << term;
    Result<TerminalDescription> description = read_terminfo_file(*path);
    ASSERT_TRUE(description.ok()) << description.error().message;
    ASSERT_FALSE(description->names.empty());
    // The first name in the file must be the one asked for, so pass an entry's primary name here
    // and not an alias.
    EXPECT_EQ(description->names.front(), term);
    // A fatal failure inside this helper returns only from the helper, so the checks below still
    // run.
    expect_same_as_infocmp(term, *description, env);

    testing::ToolRun count = tput(term, {"colors"}, env);
    ASSERT_TRUE(count.ok);
    auto found = description->numbers.find("colors");
    // tput prints -1 for a number the entry does not have, so an absent count is turned into the
    // same value. It also ends the number with a newline, hence the "\n" below.
    int32_t parsed = found == description->numbers.end() ? -1 : found->second;
    EXPECT_EQ(std::to_string(parsed) + "\n", count.out);

    auto setaf = description->strings.find("setaf");
    for (int color : colors) {
        testing::ToolRun expected = tput(term, {"setaf", std::to_string(color)}, env);
        // tput has to succeed exactly when we parsed a setaf. This also guards the dereference
        // below: past this line, expected.ok means the iterator is not end(). An entry without
        // colours passes when both sides report none.
        ASSERT_EQ(expected.ok, setaf != description->strings.end()) << color;
        if (expected.ok) {
            EXPECT_EQ(expand_with(setaf->second, {color}), expected.out) << color;
        }
    }
    // These capabilities take no parameters, so they are expanded with an empty list. Each may be
    // absent as long as both readers agree.
    for (const std::string cap : {"sgr0", "op", "bold", "el"}) {
        testing::ToolRun expected = tput(term, {cap}, env);
        auto value = description->strings.find(cap);
        ASSERT_EQ(expected.ok, value != description->strings.end()) << cap;
        if (expected.ok) {
            EXPECT_EQ(expand_with(value->second, {}), expected.out) << cap;
        }
    }
}

TEST(TerminfoFile, SystemEntriesReadAsNcursesReadsThem) {
    GV_REQUIRE_NCURSES_TOOLS();
    const TerminfoLocations locations = terminfo_locations_from_environment();
    // Entries of the base terminfo database every system carries.
    std::string absent;
    for (const std::string term : {"xterm-256color", "screen", "linux", "vt100"}) {
        if (!find_terminfo_file(term, locations)) {
            absent += " " + term;
            continue;
        }
        SCOPED_TRACE(term);
        expect_read_as_ncurses_reads(term, locations, {}, {1, 2, 3, 9});
    }
    // The skip comes after the loop, so the entries that are installed have been compared by then
    // and the message names just the absent ones.
    if (!absent.empty()) GTEST_SKIP() << "not in this machine's terminfo database:" << absent;
}

// The direct-colour entry of terminfo/direct.ti, compiled by tic.
class DirectColourEntry : public testing::CompiledTerminfo {
protected:
    void SetUp() override {
        GV_REQUIRE_NCURSES_TOOLS();
        ASSERT_NO_FATAL_FAILURE(compile_file("direct.ti"));
    }
};

TEST_F(DirectColourEntry, ReadsAsNcursesReadsIt) {
    // TERMINFO points the ncurses tools at the same scratch database that our search is given. The
    // colours reach 0xFFFFFF, the last one below the entry's count of 16777216.
    expect_read_as_ncurses_reads("gv-direct", {db_, std::nullopt, std::nullopt},
                                 {{"TERMINFO", db_}}, {1, 2, 3, 9, 255, 0x123456, 0xFFFFFF});
}

TEST_F(DirectColourEntry, ThirtyTwoBitNumbersAreRead) {
    // 16777216 colours cannot be written in the 16-bit form.
    std::optional<std::string> path =
        find_terminfo_file("gv-direct", {db_, std::nullopt, std::nullopt});
    ASSERT_TRUE(path);
    Result<std::string> bytes = platform::read_file(*path);
    ASSERT_TRUE(bytes.ok());
    // The magic number is little-endian: bytes 1e 02 make 0x021e, which is 01036 in octal.
    // Checking it first makes sure that tic really chose the 32-bit form, or the numbers below
    // would prove nothing about it.
    ASSERT_EQ(bytes->substr(0, 2), std::string("\x1e\x02"));  // 01036
    Result<TerminalDescription> description = parse_bytes(*bytes);
    ASSERT_TRUE(description.ok());
    EXPECT_EQ(description->numbers.at("colors"), 16777216);
    EXPECT_EQ(description->numbers.at("pairs"), 65536);
}

// A small entry compiled by tic, with extended capabilities after the
// standard sections, in the 16-bit and the 32-bit form.
class CompiledEntries : public testing::CompiledTerminfo {
protected:
    void SetUp() override {
        GV_REQUIRE_NCURSES_TOOLS();
        // Gv and XT are not standard capabilities, so they land in the extended part of gv-small.
        // The numbers of gv-big exceed 16 bits, and the three strings of gv-long make a file of
        // more than 9000 bytes. All names start with 'g' because path() looks in that
        // subdirectory.
        ASSERT_NO_FATAL_FAILURE(
            compile_text("gv-small|small test terminal,\n"
                         "\tam, xenl, colors#8, cols#80, lines#24,\n"
                         "\tsetaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E[m, op=\\E[39;49m,\n"
                         "\tGv=\\E]gv, XT,\n"
                         "gv-big|32-bit numbers,\n"
                         "\tcolors#0x1000000, pairs#0x10000, setaf=\\E[3%p1%dm,\n"
                         "gv-long|long strings,\n"
                         "\tkf1=" +
                         std::string(3000, 'a') + ", kf2=" + std::string(3000, 'b') +
                         ", kf3=" + std::string(3000, 'c') + ",\n"));
        // The unharmed bytes are kept so that the damage tests can each alter their own copy.
        Result<std::string> small = platform::read_file(path("gv-small"));
        ASSERT_TRUE(small.ok());
        small_ = *small;
    }

    std::string path(const std::string& name) {
        return platform::join_path(platform::join_path(db_, "g"), name);
    }

    std::string small_;
};

TEST_F(CompiledEntries, SixteenBitEntryWithExtensionsParsesExactly) {
    // Bytes 1a 01 make 0x011a, octal 0432, the form with 16-bit numbers.
    ASSERT_EQ(small_.substr(0, 2), std::string("\x1a\x01"));  // 0432
    Result<TerminalDescription> description = read_terminfo_file(path("gv-small"));
    ASSERT_TRUE(description.ok()) << description.error().message;
    EXPECT_EQ(description->names, (std::vector<std::string>{"gv-small", "small test terminal"}));
    EXPECT_EQ(description->booleans, (std::map<std::string, bool>{{"am", true}, {"xenl", true}}));
    EXPECT_EQ(description->numbers,
              (std::map<std::string, int32_t>{{"colors", 8}, {"cols", 80}, {"lines", 24}}));
    // The comparison is exact, so it also shows that the extended Gv is left out of the strings,
    // as XT is left out of the booleans above.
    EXPECT_EQ(description->strings, (std::map<std::string, std::string>{
                                        {"setaf", "\x1b[3%p1%dm"},
                                        {"setab", "\x1b[4%p1%dm"},
                                        {"sgr0", "\x1b[m"},
                                        {"op", "\x1b[39;49m"},
                                    }));
}

TEST_F(CompiledEntries, ThirtyTwoBitEntryParses) {
    Result<std::string> bytes = platform::read_file(path("gv-big"));
    ASSERT_TRUE(bytes.ok());
    ASSERT_EQ(bytes->substr(0, 2), std::string("\x1e\x02"));
    Result<TerminalDescription> description = read_terminfo_file(path("gv-big"));
    ASSERT_TRUE(description.ok()) << description.error().message;
    EXPECT_EQ(description->numbers,
              (std::map<std::string, int32_t>{{"colors", 0x1000000}, {"pairs", 0x10000}}));
    EXPECT_EQ(description->strings.at("setaf"), "\x1b[3%p1%dm");
}

TEST_F(CompiledEntries, FileLargerThanTheReadBufferParses) {
    Result<TerminalDescription> description = read_terminfo_file(path("gv-long"));
    ASSERT_TRUE(description.ok()) << description.error().message;
    // Each string repeats its own letter, so a wrong offset or a misplaced buffer boundary would
    // show up as a mixed or shortened value.
    EXPECT_EQ(description->strings.at("kf1"), std::string(3000, 'a'));
    EXPECT_EQ(description->strings.at("kf2"), std::string(3000, 'b'));
    EXPECT_EQ(description->strings.at("kf3"), std::string(3000, 'c'));
}

TEST_F(CompiledEntries, MissingFileOrDirectoryIsAnError) {
    EXPECT_FALSE(read_terminfo_file(path("gv-none")).ok());
    // A directory exists but cannot be read as a description, and it has to end in an error as
    // well.
    EXPECT_FALSE(read_terminfo_file(db_).ok());
}

// Little-endian 16-bit header field i replaced by value.
std::string with_field(std::string bytes, size_t field, uint16_t value) {
    // Field i occupies bytes 2i and 2i+1, low byte first: field 3 set to 0x7FFF turns bytes 6 and
    // 7 into FF 7F. The string is taken by value, so the caller's bytes stay as they were.
    bytes[2 * field] = static_cast<char>(value & 0xFF);
    bytes[2 * field + 1] = static_cast<char>(value >> 8);
    return bytes;
}

uint16_t field(const std::string& bytes, size_t i) {
    // The casts keep bytes from 0x80 up from being sign-extended where char is signed; 0xFF would
    // otherwise fill the whole value with ones.
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
}

TEST_F(CompiledEntries, DamagedFilesAreRefusedWithoutReadingPastTheirEnd) {
    // The six header fields take 12 bytes: the magic number, the size of the names, the counts of
    // booleans, numbers and string offsets, and the size of the string table.
    const size_t names = field(small_, 1), bools = field(small_, 2), nums = field(small_, 3),
                 strs = field(small_, 4), table = field(small_, 5);
    // The numbers start on an even position, so an odd total of names and booleans is followed by
    // one filler byte. With 20 bytes of names and 5 booleans the numbers start at 12+25+1=38, and
    // the offsets follow after two bytes per number.
    const size_t offsets_at = 12 + names + bools + (names + bools) % 2 + 2 * nums;
    std::string offset_past_table = small_;
    offset_past_table[offsets_at] = static_cast<char>(table & 0xFF);
    offset_past_table[offsets_at + 1] = static_cast<char>(table >> 8);
    // Find the first offset that names a string (not -1) and move it out.
    for (size_t i = 0; i < strs; ++i) {
        // 0xFFFF is -1 and marks an absent string. Starting again from small_ undoes the change
        // made to the first offset, so a single offset is altered.
        if (field(small_.substr(offsets_at), i) != 0xFFFF) {
            offset_past_table = small_;
            // Valid offsets run from 0 to table-1, so the table's size is the smallest value that
            // lies outside it.
            offset_past_table[offsets_at + 2 * i] = static_cast<char>(table & 0xFF);
            offset_past_table[offsets_at + 2 * i + 1] = static_cast<char>(table >> 8);
            break;
        }
    }
    std::string unterminated_names = small_;
    // The names start right after the 12-byte header and their last byte is the closing NUL;
    // replacing it leaves the section without an end.
    unterminated_names[12 + names - 1] = 'x';
    // A table declared one byte shorter loses the NUL of its last string, while the file itself
    // stays long enough.
    std::string unterminated_string = with_field(small_, 5, static_cast<uint16_t>(table - 1));

    // 0x7FFF is the largest positive 16-bit count, 32767, far more than this small file holds.
    // 0xFFFF reads as -1 and tests the sign check. The cuts at 11 and 12 bytes lie on either side
    // of a complete header.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"one byte", small_.substr(0, 1)},
        {"header cut short", small_.substr(0, 11)},
        {"header only", small_.substr(0, 12)},
        {"wrong magic", with_field(small_, 0, 0x021a)},
        {"source text", "gv-small|small test terminal,\n\tam,\n"},
        {"names beyond the file", with_field(small_, 1, 0x7FFF)},
        {"booleans beyond the file", with_field(small_, 2, 0x7FFF)},
        {"numbers beyond the file", with_field(small_, 3, 0x7FFF)},
        {"offsets beyond the file", with_field(small_, 4, 0x7FFF)},
        {"string table beyond the file", with_field(small_, 5, 0x7FFF)},
        {"negative count", with_field(small_, 3, 0xFFFF)},
        {"names not terminated", unterminated_names},
        {"offset past the table", offset_past_table},
        {"string not terminated", unterminated_string},
    };
    for (const auto& [what, bytes] : cases) {
        Result<TerminalDescription> description = parse_bytes(bytes);
        // This has to be fatal, because error() is read on the next line and a successful result
        // holds none.
        ASSERT_FALSE(description.ok()) << what;
        EXPECT_EQ(description.error().kind, ErrorKind::InvalidData) << what;
    }
}

TEST_F(CompiledEntries, EveryTruncationFailsUntilTheStandardSectionsAreWhole) {
    Result<TerminalDescription> whole = parse_bytes(small_);
    ASSERT_TRUE(whole.ok());
    const size_t names = field(small_, 1), bools = field(small_, 2);
    // This adds up every standard section: header, names, booleans, filler byte, numbers, offsets
    // and string table. What comes after it is the extended part.
    const size_t standard_end = 12 + names + bools + (names + bools) % 2 + 2 * field(small_, 3) +
                                2 * field(small_, 4) + field(small_, 5);
    ASSERT_LT(standard_end, small_.size());  // the extended part follows
    // The bound is inclusive so that the complete file is tried too.
    for (size_t length = 0; length <= small_.size(); ++length) {
        Result<TerminalDescription> part = parse_bytes(small_.substr(0, length));
        // One byte short of the standard end must fail. A cut anywhere in the extended part must
        // still succeed with the same strings and numbers, so damage there does not cost the
        // standard capabilities.
        ASSERT_EQ(part.ok(), length >= standard_end) << length;
        if (part.ok()) {
            EXPECT_EQ(part->strings, whole->strings) << length;
            EXPECT_EQ(part->numbers, whole->numbers) << length;
        }
    }
}

}  // namespace
}  // namespace runner
