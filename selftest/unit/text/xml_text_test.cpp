#include <gtest/gtest.h>

#include <algorithm>

#include "runner/text/text.h"
#include "selftest/support/external_checks.h"

using runner::cdata_block;
using runner::xml_attr_escape;

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// The plain five-step rule, kept here as the oracle for ordinary output.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    std::string out;
    size_t pos = 0, hit;
    // One pass from left to right that resumes after each match, so inserted text is not searched
    // again: "]]]>" is split once, into "]]]]]><![CDATA[>". An empty from would match without
    // advancing and loop forever.
    while ((hit = s.find(from, pos)) != std::string::npos) {
        out.append(s, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(s, pos);
    return out;
}
// Knows only the section rules. Control characters and malformed UTF-8 pass through unchanged, so
// it can stand as oracle only for text that holds neither.
std::string five_step_rule(const std::string& valid_text) {
    // This goes first because the next two steps insert "]]>" of their own, which must not be
    // split again.
    std::string s = replace_all(valid_text, "]]>", "]]]]><![CDATA[>");
    s = replace_all(s, "<?", "<]]><![CDATA[?");
    s = replace_all(s, "\n", "]]>&#xA;<![CDATA[");
    // Neighbouring line feeds leave an empty section between their references. Dropping it before
    // the outer markers are added keeps those markers whole: "\n\n" gives
    // "<![CDATA[]]>&#xA;&#xA;<![CDATA[]]>", and empty input still gives one empty section.
    s = replace_all(s, "<![CDATA[]]>", "");
    return "<![CDATA[" + s + "]]>";
}

TEST(CdataBlock, FollowsTheSectionRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "<![CDATA[]]>"},
        {"boom\n", "<![CDATA[boom]]>&#xA;<![CDATA[]]>"},
        {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"<?x", "<![CDATA[<]]><![CDATA[?x]]>"},
        {"\n\n", "<![CDATA[]]>&#xA;&#xA;<![CDATA[]]>"},
        {"a\nb\n\nc", "<![CDATA[a]]>&#xA;<![CDATA[b]]>&#xA;&#xA;<![CDATA[c]]>"},
        {"]]]>", "<![CDATA[]]]]]><![CDATA[>]]>"},
        {"a\r\nb", "<![CDATA[a\r]]>&#xA;<![CDATA[b]]>"},  // carriage return kept
        {"\xFF", "<![CDATA[" + R + "]]>"},
        {"tab\t&<>\"'", "<![CDATA[tab\t&<>\"']]>"},
        {"\x01x\x1F", "<![CDATA[\\u0001x\\u001f]]>"},
        {std::string("\0", 1), "<![CDATA[\\u0000]]>"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "<![CDATA[\\ufffe\\uffff]]>"},
        {"\x7F\xC2\x85", "<![CDATA[\x7F\xC2\x85]]>"},  // allowed in XML 1.0
        // Text the test printed is never dropped, unlike the plain rule
        // (which turns this into "<![CDATA[&#xA;<![CDATA[]]>").
        {"<![CDATA[\n", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[]]>"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cdata_block(in), out) << in;
}

TEST(CdataBlock, AgreesWithTheFiveStepRuleOnEveryShortString) {
    // Enough characters to form "]]>", "<?" and line feeds in every arrangement, but not to spell
    // "<![CDATA[", the one input text on which the oracle and cdata_block are meant to differ.
    const std::string alphabet = "]>?<\na";
    std::vector<std::string> level{""};
    // Each round extends every string of the last by every character, so 6 + 36 + ... + 46656 =
    // 55986 strings are compared.
    for (int len = 1; len <= 6; ++len) {
        std::vector<std::string> next;
        for (const auto& s : level)
            for (char c : alphabet) next.push_back(s + c);
        for (const auto& s : next) ASSERT_EQ(cdata_block(s), five_step_rule(s)) << s;
        level = std::move(next);
    }
}

// Written a piece at a time (a mebibyte or so each), the block is the same
// text: sequences that need splitting and runs of line feeds are put across
// the place where a piece ends, and no piece is much larger than that.
TEST(CdataBlock, InPiecesAddsUpToTheWholeBlock) {
    const size_t mib = size_t{1} << 20;
    std::vector<std::string> outputs;
    for (const std::string tricky : {"]]>", "<?", "\n\n\n", "]]]>\n<?", "\xEF\xBF\xBE"}) {
        for (size_t offset = 0; offset < 6; ++offset) {
            // The tricky text starts 0 to 5 bytes before the mebibyte mark, so for the longer
            // sequences the mark falls before, inside and after them.
            std::string text(mib - offset, 'x');
            text += tricky;
            text += std::string(mib, 'y');
            outputs.push_back(std::move(text));
        }
    }
    // Line feeds alone grow the most here, five bytes of "&#xA;" for each byte read, so a piece
    // has to be bounded by what is written and not by what is read.
    outputs.push_back(std::string(3 * mib + 5, '\n'));
    outputs.push_back("short]]>\n");
    for (const std::string& output : outputs) {
        std::string pieces;
        // Text already in the buffer must survive and come out ahead of the block.
        std::string out = "before";
        size_t largest = 0;
        // The callback takes the text and empties the buffer; without the clear, the next piece
        // would repeat this one. What is left after the last call stays in out and is added below.
        runner::append_cdata_block(out, output, [&](std::string& text) {
            largest = std::max(largest, text.size());
            pieces += text;
            text.clear();
        });
        pieces += out;
        // Compared inside ASSERT_TRUE so that a mismatch prints 40 bytes of input, not megabytes
        // of both texts.
        ASSERT_TRUE(pieces == "before" + cdata_block(output)) << output.substr(0, 40);
        EXPECT_LE(largest, 2 * mib + 64);
    }
}

TEST(CdataBlock, HostileOutputParsesBackStrictly) {
    GV_REQUIRE_EXTERNAL_CHECKS();
    const std::pair<std::string, std::string> cases[] = {
        {"a]]>b<?xml x?>\n\n]]><![CDATA[\n", "a]]>b<?xml x?>\n\n]]><![CDATA[\n"},
        {"quote \" back \\ amp & lt < gt >", "quote \" back \\ amp & lt < gt >"},
        {"ctl \x01\x02\x08\x0B\x0C\x1B[31m end",
         "ctl \\u0001\\u0002\\u0008\\u000b\\u000c\\u001b[31m end"},
        {"bad \xC0\xAF \xED\xA0\x80 \xF0\x9F", "bad " + R + R + " " + R + R + R + " " + R},
        {std::string("nul \0 ok", 8), "nul \\u0000 ok"},
        {"\xEF\xBF\xBF]]>\n<?", "\\uffff]]>\n<?"},
    };
    for (const auto& [in, decoded] : cases) {
        std::string block = cdata_block(in);
        // Line feeds are written as references, so a block stays on one line whatever the output
        // held.
        EXPECT_EQ(block.find('\n'), std::string::npos) << in;
        std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>" + block + "</r>\n";
        ASSERT_EQ(external_checks::xmllint_errors(doc), "") << doc;
        EXPECT_EQ(external_checks::xpath_string(doc, "string(/r)"), decoded) << in;
    }
}

TEST(XmlAttrEscape, EscapesMarkupAndKeepsOneLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"golden_setup", "golden_setup"},
        {"a::b c/d", "a::b c/d"},
        {"\"<>&'", "&quot;&lt;&gt;&amp;&apos;"},
        {"l1\nl2\r\tx", "l1&#xA;l2&#xD;&#x9;x"},
        {"\x01\x1F", "\\u0001\\u001f"},
        {"\xFF\xC3\xA9", R + "\xC3\xA9"},
        {"\xEF\xBF\xBE", "\\ufffe"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(xml_attr_escape(in), out) << in;
}

TEST(XmlAttrEscape, ValuesParseBackUnchanged) {
    GV_REQUIRE_EXTERNAL_CHECKS();
    const std::string values[] = {
        "plain",
        "quotes \" and ' and <tag> & &amp; ]]>",
        "multi\nline\r\nwith\ttabs",
        "assertion `left == right` failed\n  left: \"a\\b\"\n right: 1",
        "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
    };
    for (const auto& v : values) {
        std::string doc = "<r a=\"" + xml_attr_escape(v) + "\"/>\n";
        // The only raw line feed is the one that ends the document. A parser turns raw tabs and
        // line breaks in an attribute into spaces, so they survive only as references.
        EXPECT_EQ(doc.find('\n'), doc.size() - 1) << v;
        ASSERT_EQ(external_checks::xmllint_errors(doc), "") << doc;
        EXPECT_EQ(external_checks::xpath_string(doc, "string(/r/@a)"), v) << v;
    }
    std::string doc = "<r a=\"" + xml_attr_escape("c\x01\xFF\x7F") + "\"/>";
    ASSERT_EQ(external_checks::xmllint_errors(doc), "") << doc;
    EXPECT_EQ(external_checks::xpath_string(doc, "string(/r/@a)"), "c\\u0001" + R + "\x7F");
}

// Element text a conforming parser reads back as the same characters: a
// carriage return too (written as it is, a parser makes it a line feed).
TEST(XmlTextEscape, TextParsesBackWithEveryCharacter) {
    const std::pair<std::string, std::string> escaped[] = {
        {"plain text", "plain text"},
        {"crlf\r\nlone\r.", "crlf&#13;\nlone&#13;."},
        {"a]]>b<?x & <tag>", "a]]&gt;b&lt;?x &amp; &lt;tag&gt;"},
        {"tab\tand \"quotes' stay", "tab\tand \"quotes' stay"},
        {"ctl \x01\x1b[31m \xEF\xBF\xBE", "ctl \\u0001\\u001b[31m \\ufffe"},
        {"bad \xFF end", "bad " + R + " end"},
    };
    // Unlike an attribute or a CDATA block, element text keeps its line feeds raw; only the
    // carriage return needs a reference.
    for (const auto& [in, out] : escaped) EXPECT_EQ(runner::xml_text_escape(in), out) << in;
    GV_REQUIRE_EXTERNAL_CHECKS();
    const std::pair<std::string, std::string> read_back[] = {
        {"crlf\r\nline\r\n\r\nlone\rcr.", "crlf\r\nline\r\n\r\nlone\rcr."},
        {"a]]>b<?xml x?>\n]]><![CDATA[ & &amp; .", "a]]>b<?xml x?>\n]]><![CDATA[ & &amp; ."},
        {"ctl \x01\x1b[31m \t.", "ctl \\u0001\\u001b[31m \t."},
    };
    for (const auto& [in, decoded] : read_back) {
        std::string doc =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>" + runner::xml_text_escape(in) + "</r>\n";
        ASSERT_EQ(external_checks::xmllint_errors(doc), "") << doc;
        EXPECT_EQ(external_checks::xpath_string(doc, "string(/r)"), decoded) << in;
    }
}

}  // namespace
