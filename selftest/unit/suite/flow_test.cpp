// The suite's workflow switches: explained failures, recording golden files
// from the tool, and the time limit of a tool run, each against stand-ins.
#include <gtest/gtest.h>

#include <regex>

#include "runner/platform/files.h"
#include "scratch_root.h"
#include "tests/golden_explain.h"
#include "tests/golden_flow.h"

namespace {

using scratch::EnvGuard;
namespace fs = std::filesystem;

const std::string kStandin = GV_STANDIN;

// Homes go to a folder of our own, so their paths read the same each run
// once the random part is masked.
fs::path homes() { return fs::path(GV_BUILD_DIR) / "flow-homes"; }

// {home}, {golden} and {tool} in an expected text.
std::string fill(std::string text) {
    // Expected texts can't hold these paths as literals, since they depend on the build folder and
    // the scratch root. The home is given in its masked form, golden_vell.H, so the actual text
    // has to go through masked() before the two are compared.
    const std::pair<std::string, std::string> marks[] = {
        {"{home}", (homes() / "golden_vell.H").string()},
        {"{golden}", scratch::golden().string()},
        {"{tool}", golden::bash_word(kStandin)},  // as a command line shows it
    };
    // Each search starts again from the beginning of the text, so a value must not contain its own
    // mark, or the loop would never end.
    for (const auto& [mark, value] : marks) {
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), value);
    }
    return text;
}

// A scratch root with the stand-in as the tool and homes in homes().
struct StandinRun {
    EnvGuard env;
    StandinRun() {
        scratch::reset(true);
        // Homes left by an earlier run go first, so each StandinRun starts with an empty folder.
        fs::remove_all(homes());
        fs::create_directories(homes());
        // The homes are made in the temporary directory, which POSIX programs take from TMPDIR;
        // this is what puts them under homes().
        env.set("TMPDIR", homes().string());
#ifdef _WIN32
        // Windows looks at TMP, not TMPDIR, for its temporary folder.
        env.set("TMP", homes().string());
#endif
        env.set("VELL_BINARY", kStandin);
        // A switch set in the shell that started the tests would change the messages they compare,
        // so each starts unset and a test sets just those it is about.
        for (const char* name :
             {"GOLDEN_EXPLAIN", "GOLDEN_UPDATE", "GOLDEN_KEEP_HOME", "GOLDEN_TOOL_TIMEOUT",
              "GOLDEN_LEAK_TIMEOUT_MS", "GOLDEN_OUTPUT_LIMIT"}) {
            env.unset(name);
        }
    }
};

TEST(Explain, EscapesWhatATerminalWouldNotShow) {
    // A backslash is itself doubled, so a literal \r in the input can't be mistaken for an escaped
    // carriage return. The C1 row is split into two literals because a hex escape takes every hex
    // digit that follows: in one piece, "c1" would become part of \x9B.
    const std::pair<std::string, std::string> rows[] = {
        {"plain text", "plain text"},
        {"a\rb\tc\\d", "a\\rb\\tc\\\\d"},
        {"\x1b[31mred\x1b[0m\x7f\x01", "\\x1b[31mred\\x1b[0m\\x7f\\x01"},
        {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},  // printable UTF-8 stays
        {"\xC2\x9B"
         "c1",
         "\\xc2\\x9bc1"},                     // a C1 control does not
        {"bad\xFF\xC3", "bad\\xff\\xc3"},     // nor broken UTF-8
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},  // nor a surrogate
        {"\xF5\x80\x80", "\\xf5\\x80\\x80"},  // nor a lead byte past U+10FFFF
        {"one\ntwo", "one\\x0atwo"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(golden::escape_bytes(in), out) << in;
    // With the second argument true, a line feed stays a real line break, while a carriage return
    // is still escaped.
    EXPECT_EQ(golden::escape_bytes("one\ntwo\r\n", true), "one\ntwo\\r\n");
}

TEST(Explain, WordsAndScriptsReadAsBashReadsThem) {
    // Three forms, the plainest that works: bare, single quotes, and $'...' once a byte needs an
    // escape. Single quotes take a backslash literally but can't hold an apostrophe, so it's
    // becomes 'it', an escaped apostrophe, then 's'. Inside $'...' bash reads escapes, so there
    // both the backslash and the apostrophe get a backslash.
    const std::pair<std::string, std::string> words[] = {
        {"/usr/bin/vell", "/usr/bin/vell"},
        {"", "''"},
        {"/tool dir/vell", "'/tool dir/vell'"},
        {"it's", "'it'\\''s'"},
        {"a\tb", "$'a\\tb'"},
        {"it's\n", "$'it\\'s\\x0a'"},
        {"back\\slash", "'back\\slash'"},
        {"back\\slash\x1b", "$'back\\\\slash\\x1b'"},
        {"bad\xFF", "$'bad\\xff'"},
        {"caf\xC3\xA9", "'caf\xC3\xA9'"},
    };
    for (const auto& [word, shown] : words) EXPECT_EQ(golden::shown_word(word), shown) << word;
    // A script: what bash reads, quoted parts with something invisible in
    // the $'...' form.
    const std::pair<std::string, std::string> scripts[] = {
        {"echo 'msg' | /t/vell deliver", "echo 'msg' | /t/vell deliver"},
        {"echo 'msg' | '/tool dir'\\''s/vell' x", "echo 'msg' | '/tool dir'\\''s/vell' x"},
        {"echo 'msg' | '/a\tb/vell' x", "echo 'msg' | $'/a\\tb/vell' x"},
        {"echo 'msg' | '/a\x1b'\\''b' x", "echo 'msg' | $'/a\\x1b'\\''b' x"},
    };
    for (const auto& [script, shown] : scripts) {
        EXPECT_EQ(golden::shown_script(script), shown) << script;
    }
}

TEST(Explain, UnifiedLineDiffs) {
    struct Row {
        std::string golden, actual, diff;
    };
    const Row rows[] = {
        {"same\n", "same\n", ""},
        {"listeners: 0\n", "listeners: 3\r\n",
         "--- golden G\n+++ actual\n@@ -1 +1 @@\n-listeners: 0\n+listeners: 3\\r\n"},
        {"", "new\n", "--- golden G\n+++ actual\n@@ -0,0 +1 @@\n+new\n"},
        {"gone\n", "", "--- golden G\n+++ actual\n@@ -1 +0,0 @@\n-gone\n"},
        {"a\n", "a",
         "--- golden G\n+++ actual\n@@ -1 +1 @@\n-a\n+a\n\\ No newline at end of file\n"},
        // Three lines of context, and far-apart changes in hunks of their own.
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "1\nTWO\n3\n4\n5\n6\n7\n8\n9\n10\n11\nTWELVE\n",
         "--- golden G\n+++ actual\n@@ -1,5 +1,5 @@\n 1\n-2\n+TWO\n 3\n 4\n 5\n"
         "@@ -9,4 +9,4 @@\n 9\n 10\n 11\n-12\n+TWELVE\n"},
        // Changes at most six lines apart share a hunk.
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n", "X\n2\n3\n4\n5\n6\n7\nY\n9\n",
         "--- golden G\n+++ actual\n@@ -1,9 +1,9 @@\n-1\n+X\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+Y\n 9\n"},
        // Inserted and removed lines between kept ones.
        {"a\nb\nc\n", "a\nx\nc\nd\n",
         "--- golden G\n+++ actual\n@@ -1,3 +1,4 @@\n a\n-b\n+x\n c\n+d\n"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(golden::line_diff(r.golden, r.actual, "G"), r.diff) << r.actual;
}

// The same on every system: the listing under the home's .kiv.
TEST(Explain, AMissingReadyFileListsWhatIsThere) {
    StandinRun run;
    run.env.set("GOLDEN_EXPLAIN", "1");
    // The tool reports testid as ready on stderr but leaves the ready file of another id. The run
    // thus gets as far as the file check, and the listing has something to show that isn't the
    // file asked for.
    run.env.set("STANDIN_STDERR", "READY:testid");
    run.env.set("STANDIN_READY", "1");
    run.env.set("STANDIN_READY_ID", "other");
    auto outcome = scratch::run_test("golden_setup");
    EXPECT_TRUE(outcome.message.starts_with(
        "assertion failed: home.path().join(\".kiv/vellery/testid/ready\").exists()\n\nexplain:\n"))
        << outcome.message;
    EXPECT_TRUE(
        outcome.message.ends_with(".kiv:\n  vellery/\n  vellery/other/\n  vellery/other/ready"))
        << outcome.message;
    run.env.unset("STANDIN_READY");
    outcome = scratch::run_test("golden_setup");
    EXPECT_TRUE(outcome.message.ends_with(".kiv: nothing, it does not exist")) << outcome.message;
    // Off, the assertion alone.
    run.env.unset("GOLDEN_EXPLAIN");
    // Compared whole rather than by its start, so a leftover explain block would fail here.
    EXPECT_EQ(scratch::run_test("golden_setup").message,
              "assertion failed: home.path().join(\".kiv/vellery/testid/ready\").exists()");
}

TEST(Explain, LongTextsAreCutWithTheCountLeftOut) {
    // 300 changed lines: the diff keeps 200 of its lines.
    std::string many;
    // Against an empty golden side each of these is an added line, so the full diff is easy to
    // build by hand below.
    for (int i = 0; i < 300; ++i) many += "line " + std::to_string(i) + "\n";
    std::string diff = golden::line_diff("", many, "G");
    // Three heading lines and 197 added ones.
    EXPECT_NE(diff.find("+line 196\n"), std::string::npos);
    EXPECT_EQ(diff.find("+line 197\n"), std::string::npos);
    // Group 1 is the count of bytes left out. The notice has to end the text, so its length can be
    // taken off the end to get the part that was shown.
    std::regex tail(R"(\[(\d+) more bytes of the diff not shown\]\n$)");
    // The match refers to the characters of the searched string rather than copying them, so that
    // string has to outlive each use of m and stay unchanged meanwhile.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(diff, m, tail)) << diff.substr(diff.size() - 80);
    // What was shown plus what was left out is the whole diff.
    std::string whole = "--- golden G\n+++ actual\n@@ -0,0 +1,300 @@\n";
    for (int i = 0; i < 300; ++i) whole += "+line " + std::to_string(i) + "\n";
    // The count is of the diff's own bytes, headings and plus signs included, so shown and left
    // out add up to the size of the whole diff.
    EXPECT_EQ(diff.size() - m.length(0) + std::stoul(m[1]), whole.size());
    EXPECT_EQ(diff.substr(0, diff.size() - m.length(0)),
              whole.substr(0, diff.size() - m.length(0)));

    // One long line of stderr: cut at 16 KiB of the tool's bytes.
    std::string block = golden::output_block("stderr", std::string(20000, 'e'));
    // Only the tool's bytes count toward the bound, not the heading or the two-space indent: 20000
    // - 16384 = 3616.
    EXPECT_EQ(block, "stderr (20000 bytes):\n  " + std::string(16384, 'e') +
                         "\n  [3616 more bytes of the stderr not shown]\n");
    // A line longer than the whole bound is cut inside, in the diff too,
    // never through an escape or a UTF-8 sequence.
    struct Cut {
        // shown_end is the end of the last shown line, without the line feed that closes it.
        std::string golden_side, actual, shown_end;
    };
    // In a diff the headings count toward the 16384 bytes. The first row spends 38 on them and 1
    // on the plus sign, leaving 16345. The second also spends 7 on the context line " short",
    // leaving 16338: room for 4084 four-byte escapes, with 2 bytes over that can't hold another.
    const Cut cuts[] = {
        {"", std::string(20000, 'x') + "\n", "+" + std::string(16345, 'x')},
        {"short\n", "short\n" + std::string(20000, '\x01') + "\n",
         "+" +
             [] {
                 std::string t;
                 for (int i = 0; i < 4084; ++i) t += "\\x01";
                 return t;
             }()},
    };
    for (const auto& c : cuts) {
        std::string cut_diff = golden::line_diff(c.golden_side, c.actual, "G");
        ASSERT_TRUE(std::regex_search(cut_diff, m, tail)) << cut_diff.substr(0, 200);
        std::string shown = cut_diff.substr(0, cut_diff.size() - m.length(0));
        // The one byte past the bound is the line feed added after a line that was cut inside.
        EXPECT_LE(shown.size(), 16384u + 1);
        EXPECT_TRUE(shown.ends_with(c.shown_end + "\n")) << shown.substr(shown.size() - 40);
    }
    // 'a' and 10000 two-byte letters: the cut keeps whole letters.
    std::string letters = "a";
    for (int i = 0; i < 10000; ++i) letters += "\xC3\xA9";
    // The letters start at odd offsets, so byte 16384 would be the first half of one. The cut
    // steps back to 16383, and 20001 - 16383 = 3618 are left out.
    EXPECT_EQ(golden::output_block("stderr", letters),
              "stderr (20001 bytes):\n  " + letters.substr(0, 16383) +
                  "\n  [3618 more bytes of the stderr not shown]\n");
    // The heading and indent, "stdout so far (20000 bytes):" and what follows up to the text, take
    // 31 bytes; with the 16384 shown, the notice starts at 16415. It names the stream as plain
    // stdout, without "so far".
    EXPECT_EQ(golden::output_block("stdout so far", std::string(20000, 'o')).substr(16415),
              "\n  [3616 more bytes of the stdout not shown]\n");
    // An empty stream gets one line with no byte count or body.
    EXPECT_EQ(golden::output_block("stderr", ""), "stderr: (empty)\n");
    EXPECT_EQ(golden::output_block("stderr", "a\r\nb"),
              "stderr (4 bytes):\n  a\\r\n  b\n  \\ No newline at end of file\n");
}

#ifndef _WIN32
// Windows paths read differently in the block (slashes in VELL, quoted for
// bash in the command line): the texts below are those of POSIX.
std::string masked(const std::string& text) {
    // The random part ends at the first character outside letters, digits and dots, so a slash
    // stops it: golden_vell.x7Q/.kiv becomes golden_vell.H/.kiv.
    return std::regex_replace(text, std::regex(R"(golden_vell\.[A-Za-z0-9.]+)"), "golden_vell.H");
}

TEST(Explain, FailuresCarryTheCommandTheResultAndTheEvidence) {
    struct Row {
        std::string test;
        std::vector<std::pair<std::string, std::string>> env;
        std::string message;
    };
    const std::string vars =
        "variables: HOME={home} USERPROFILE={home} KIV_HOME={home}/.kiv VELL={tool} LIVE='{tool} live'\n";
    const std::vector<Row> rows = {
        {"golden_list_empty",
         {{"STANDIN_STDOUT", "listeners: 0\\nstray\\x1b[0m\\r\\n"}},
         "assertion `left == right` failed\n  left: [108, 105, 115, 116, 101, 110, 101, 114, 115, 58, 32, 48, 10, "
         "115, 116, 114, 97, 121, 27, 91, 48, 109, 13, 10]\n right: [108, 105, 115, 116, 101, 110, 101, 114, 115, "
         "58, 32, 48, 10]\n\nexplain:\ncommand: {tool} list\n" +
             vars +
             "result: exit status 0\ngolden file: {golden}/list_empty.stdout\n"
             "stdout differs from the golden file:\n--- golden {golden}/list_empty.stdout\n+++ actual\n"
             "@@ -1 +1,2 @@\n listeners: 0\n+stray\\x1b[0m\\r"},
        {"golden_setup",
         {{"STANDIN_EXIT", "7"}, {"STANDIN_STDERR", "READY:testid\\r\\n\\x1b[31moops"}},
         "assertion `left == right` failed: exit code mismatch for setup\n  left: 7\n right: 0\n\nexplain:\n"
         "command: {tool} setup testid\n" +
             vars +
             "result: exit status 7\ngolden file: {golden}/setup.exitcode\nstderr (23 bytes):\n  READY:testid\\r\n"
             "  \\x1b[31moops\n  \\ No newline at end of file"},
        {"golden_stop_all",
         {{"STANDIN_KILL", "SEGV"}},
         "assertion `left == right` failed: exit code mismatch for stop_all\n  left: -1\n right: 0\n"
         "the tool was ended by signal 11 (SIGSEGV)\n\nexplain:\ncommand: {tool} stop --all\n" +
             vars +
             "result: ended by signal 11 (SIGSEGV)\ngolden file: {golden}/stop_all.exitcode\nstderr: (empty)"},
        {"golden_deliver_no_target",
         {{"STANDIN_EXIT", "1"}, {"STANDIN_STDERR", "no such\\n"}},
         "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: no such\n\n\nexplain:\n"
         "command: bash -O lastpipe -c 'echo '\\''msg'\\'' | exec {tool} deliver nosuchid fromid'\n"
         "pipeline: echo 'msg' | exec {tool} deliver nosuchid fromid\n" +
             vars + "result: exit status 1\nstderr (8 bytes):\n  no such"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.test);
        // Built anew for each row, which resets the scratch root and empties homes() before the
        // run.
        StandinRun run;
        run.env.set("GOLDEN_EXPLAIN", "1");
        for (const auto& [k, v] : r.env) run.env.set(k, v);
        auto outcome = scratch::run_test(r.test);
        EXPECT_FALSE(outcome.passed);
        EXPECT_EQ(masked(outcome.message), fill(r.message));
        // Off (unset or 0), the message is the plain one: everything before
        // the block.
        run.env.set("GOLDEN_EXPLAIN", "0");
        // The search includes both line feeds ahead of "explain:". In the last row the tool's own
        // line feed comes before those two, so it stays in the plain message.
        std::string plain = fill(r.message).substr(0, fill(r.message).find("\n\nexplain:\n"));
        EXPECT_EQ(masked(scratch::run_test(r.test).message), plain);
    }
}
#endif

// The recorded values differ from the golden ones on purpose: with updating on, a new exit code
// and stdout are written rather than judged. The stderr text is recorded nowhere, as only the two
// files are named in the output.
TEST(Update, RecordsWhatChangedAndNothingElse) {
    StandinRun run;
    run.env.set("GOLDEN_UPDATE", "1");
    run.env.set("STANDIN_EXIT", "3");
    run.env.set("STANDIN_STDOUT", "listeners: 2\\n");
    run.env.set("STANDIN_STDERR", "No online listeners. Pass --all to include offline.");
    // The paths in the output are written relative to the source tree and with the platform's own
    // separator, so the expected text is put together from it.
    const std::string sep(1, runner::platform::path_separator());
    const std::string shown = "tests" + sep + "golden" + sep + "vell" + sep;
    auto outcome = scratch::run_test("golden_list_empty");
    EXPECT_TRUE(outcome.passed) << outcome.message;
    EXPECT_EQ(outcome.captured, "golden: updated " + shown +
                                    "list_empty.exitcode\n"
                                    "golden: updated " +
                                    shown + "list_empty.stdout\n");
    // An exit code is stored as decimal text and a line feed.
    EXPECT_EQ(scratch::read(scratch::golden() / "list_empty.exitcode"), "3\n");
    EXPECT_EQ(scratch::read(scratch::golden() / "list_empty.stdout"), "listeners: 2\n");
    // Again: nothing to write.
    auto before = fs::last_write_time(scratch::golden() / "list_empty.stdout");
    outcome = scratch::run_test("golden_list_empty");
    EXPECT_TRUE(outcome.passed) << outcome.message;
    EXPECT_EQ(outcome.captured, "golden: unchanged " + shown +
                                    "list_empty.exitcode\n"
                                    "golden: unchanged " +
                                    shown + "list_empty.stdout\n");
    // The contents alone couldn't tell an untouched file from one rewritten with the same bytes;
    // the write time can.
    EXPECT_EQ(fs::last_write_time(scratch::golden() / "list_empty.stdout"), before);
    // Judged against what was recorded, the same tool passes.
    run.env.unset("GOLDEN_UPDATE");
    EXPECT_TRUE(scratch::run_test("golden_list_empty").passed);
    // No temporary file is left beside the golden files.
    for (const auto& e : fs::directory_iterator(scratch::golden())) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

TEST(Update, MarkersStillJudgeAndACrashIsNotRecorded) {
    StandinRun run;
    run.env.set("GOLDEN_UPDATE", "1");
    run.env.set("STANDIN_EXIT", "2");
    // The exit code is recorded, then the marker check fails as ever.
    auto outcome = scratch::run_test("golden_stop_nonexistent");
    EXPECT_EQ(outcome.message, "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: ");
    // The exit code was written although the test failed, so a failing marker does not undo what
    // was recorded before it.
    EXPECT_EQ(scratch::read(scratch::golden() / "stop_nonexistent.exitcode"), "2\n");
#ifndef _WIN32
    run.env.set("STANDIN_KILL", "SEGV");
    outcome = scratch::run_test("golden_setup");
    EXPECT_EQ(
        outcome.message,
        "setup.exitcode not recorded: the tool has no exit status (ended by signal 11 (SIGSEGV))");
    EXPECT_EQ(outcome.captured.find("golden:"), std::string::npos);
    // The scratch copy still equals the file in the source tree, so the crash left it untouched.
    EXPECT_EQ(scratch::read(scratch::golden() / "setup.exitcode"),
              scratch::read(fs::path(GV_SOURCE_DIR) / "tests/golden/vell/setup.exitcode"));
#endif
}

#ifdef _WIN32
// An unhandled exception's status is how a Windows program dies of what
// would be a signal elsewhere: never recorded; judged as the value it is,
// with the explanation naming the exception.
TEST(Update, AnUnhandledExceptionIsNotRecordedAndIsNamedWhenExplained) {
    StandinRun run;
    run.env.set("GOLDEN_UPDATE", "1");
    run.env.set("STANDIN_KILL", "SEGV");
    run.env.set("STANDIN_STDERR", "READY:testid");
    auto outcome = scratch::run_test("golden_setup");
    // The exit value is the status read as a signed 32-bit number: 0xC0000005 is 3221225477, and
    // less 4294967296 that is -1073741819.
    EXPECT_EQ(outcome.message,
              "setup.exitcode not recorded: the tool has no exit code (ended by unhandled "
              "exception 0xC0000005 (STATUS_ACCESS_VIOLATION), exit value -1073741819)");
    EXPECT_EQ(outcome.captured.find("golden:"), std::string::npos);
    EXPECT_EQ(scratch::read(scratch::golden() / "setup.exitcode"), "0\n");

    run.env.unset("GOLDEN_UPDATE");
    run.env.set("GOLDEN_EXPLAIN", "1");
    outcome = scratch::run_test("golden_setup");
    // Only the start is compared here, up to the command line; the result line is searched for
    // below, as the variables between them hold a home with a random name.
    const std::string head =
        "assertion `left == right` failed: exit code mismatch for setup\n  left: -1073741819\n"
        " right: 0\n\nexplain:\ncommand: \"" +
        kStandin + "\" setup testid\n";
    EXPECT_EQ(outcome.message.substr(0, head.size()), head);
    EXPECT_NE(outcome.message.find("\nresult: exit status -1073741819: unhandled exception "
                                   "0xC0000005 (STATUS_ACCESS_VIOLATION)\n"),
              std::string::npos)
        << outcome.message;
    // A golden file that holds the value (recorded by hand) is met.
    scratch::write(scratch::golden() / "setup.exitcode", "-1073741819\n");
    run.env.unset("GOLDEN_EXPLAIN");
    outcome = scratch::run_test("golden_setup");
    EXPECT_NE(outcome.message.find("assertion failed: home.path()"), std::string::npos)
        << outcome.message;
}
#endif

TEST(Update, AFileThatCannotBeReplacedFailsTheTestAndStaysAsItWas) {
    StandinRun run;
    run.env.set("GOLDEN_UPDATE", "1");
    run.env.set("STANDIN_EXIT", "4");
    // A directory where the file should be: the rename cannot replace it.
    fs::path target = scratch::golden() / "stop_all.exitcode";
    // The file goes first so that its name can be used for a directory. The entry inside keeps
    // that directory from being empty, and shows afterwards that its contents were left alone.
    fs::remove(target);
    scratch::write(target / "kept", "x");
    auto outcome = scratch::run_test("golden_stop_all");
    EXPECT_FALSE(outcome.passed);
    // rfind with position 0 matches only at the start. The system's own wording of the error
    // varies, so just the parts around it are checked.
    EXPECT_EQ(outcome.message.rfind("Failed to write " + target.string() + ": ", 0), 0u)
        << outcome.message;
    EXPECT_NE(outcome.message.find("(os error "), std::string::npos) << outcome.message;
    EXPECT_EQ(scratch::read(target / "kept"), "x");
    for (const auto& e : fs::directory_iterator(scratch::golden())) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

TEST(Timeout, AHungToolFailsWithTheCommandTheLimitAndItsOutputSoFar) {
    StandinRun run;
    run.env.set("GOLDEN_TOOL_TIMEOUT", "0.3");
    run.env.set("STANDIN_STDOUT", "partial");
    run.env.set("STANDIN_SLEEP_MS", "60000");
    auto outcome = scratch::run_test("golden_stop_all");
    EXPECT_FALSE(outcome.passed);
    EXPECT_EQ(outcome.message,
              fill("`{tool} stop --all` was still running when GOLDEN_TOOL_TIMEOUT (0.3 s) ran "
                   "out; it was ended with every process it started\n"
                   "stdout so far (7 bytes):\n  partial\n  \\ No newline at end of file\n"
                   "stderr so far: (empty)"));
    // The check is at the run, in the test.
    std::string line = scratch::source_line(outcome.where.line);
    // The four characters taken end at the one-based column, so the reported place is the opening
    // parenthesis of the run( call.
    EXPECT_EQ(line.substr(outcome.where.column - 4, 4), "run(") << line;
    // A tool within the limit is judged as ever.
    run.env.unset("STANDIN_SLEEP_MS");
    EXPECT_TRUE(scratch::run_test("golden_stop_all").passed);
}

TEST(Settings, EachSwitchTakesOnlyItsValues) {
    EXPECT_EQ(golden::parse_seconds("30"), std::chrono::milliseconds(30000));
    EXPECT_EQ(golden::parse_seconds("2.5"), std::chrono::milliseconds(2500));
    // A tenth of a millisecond would round down to 0, so rounding goes up and a positive limit
    // stays positive.
    EXPECT_EQ(golden::parse_seconds("0.0001"), std::chrono::milliseconds(1));  // rounded up
    EXPECT_EQ(golden::parse_seconds("0001000000"), std::chrono::milliseconds(1000000000));
    // A dot needs digits on both sides. The upper bound is exact: 1000000 seconds pass above, a
    // thousandth more does not.
    for (const char* bad : {"", "0", "0.0", "-1", "+1", "1e3", "2.", ".5", "1,5", " 1", "abc",
                            "1000000.001", "99999999999999999999"}) {
        EXPECT_EQ(golden::parse_seconds(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(golden::parse_milliseconds("0"), 0u);
    // Leading zeros are taken up to a point: these ten digits pass, while the fourteen of
    // 00004294967295 below are refused although the value itself is in range.
    EXPECT_EQ(golden::parse_milliseconds("0000000250"), 250u);
    EXPECT_EQ(golden::parse_milliseconds("4294967295"), 4294967295u);
    for (const char* bad : {"", "-1", "+1", "1e3", " 1", "1.5", "4294967296", "00004294967295"}) {
        EXPECT_EQ(golden::parse_milliseconds(bad), std::nullopt) << bad;
    }
    // The suffixes are powers of 1024, in capitals only. The largest count is 2 to the 40th,
    // written 1024G or 1099511627776; one byte more, or 1025G, is refused, and so is any form of
    // zero.
    const std::pair<const char*, uint64_t> counts[] = {
        {"1", 1},           {"4096", 4096},           {"1K", 1024},
        {"0002K", 2048},    {"256M", 256u << 20},     {"1G", uint64_t{1} << 30},
        {"1024G", uint64_t{1} << 40}, {"1099511627776", uint64_t{1} << 40},
    };
    for (const auto& [text, count] : counts) EXPECT_EQ(golden::parse_byte_count(text), count) << text;
    for (const char* bad : {"", "0", "000", "0G", "K", "-1", "+1", "1.5M", "1e3", " 1", "1 ", "64m",
                            "64MB", "1KK", "1025G", "1099511627777", "00000000000001099511627777",
                            "99999999999999999999M"}) {
        EXPECT_EQ(golden::parse_byte_count(bad), std::nullopt) << bad;
    }
    struct Row {
        const char* name;
        const char* value;
        std::string error;
    };
    const Row rows[] = {
        {"GOLDEN_EXPLAIN", "yes", "GOLDEN_EXPLAIN must be 0 or 1, got: `yes`"},
        {"GOLDEN_UPDATE", "", "GOLDEN_UPDATE must be 0 or 1, got: ``"},
        {"GOLDEN_KEEP_HOME", "on", "GOLDEN_KEEP_HOME must be 0 or 1, got: `on`"},
        {"GOLDEN_TOOL_TIMEOUT", "0",
         "GOLDEN_TOOL_TIMEOUT must be a positive number of seconds (such as 30 or 2.5, at most 1000000), got: `0`"},
        {"GOLDEN_LEAK_TIMEOUT_MS", "4294967296",
         "GOLDEN_LEAK_TIMEOUT_MS must be a whole number of milliseconds (0 to 4294967295), got: "
         "`4294967296`"},
        {"GOLDEN_OUTPUT_LIMIT", "2KB",
         "GOLDEN_OUTPUT_LIMIT must be a positive number of bytes, with an optional K, M or G "
         "suffix (such as 1048576 or 256M, at most 1024G), got: `2KB`"},
    };
    for (const auto& r : rows) {
        // Each row starts from cleared switches, so the value it sets is the only one that can be
        // refused and the error has to name it.
        StandinRun run;
        run.env.set(r.name, r.value);
        runner::Result<golden::FlowSettings> read = golden::read_flow_settings();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, r.error);
        // A test run without main's check fails with the same words.
        EXPECT_EQ(scratch::run_test("golden_stop_all").message, r.error);
    }
    StandinRun run;
    run.env.set("GOLDEN_EXPLAIN", "1");
    run.env.set("GOLDEN_UPDATE", "0");
    run.env.set("GOLDEN_KEEP_HOME", "1");
    run.env.set("GOLDEN_TOOL_TIMEOUT", "1.5");
    // The largest grace there is.
    run.env.set("GOLDEN_LEAK_TIMEOUT_MS", "4294967295");
    runner::Result<golden::FlowSettings> read = golden::read_flow_settings();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->explain);
    EXPECT_FALSE(read->update);
    EXPECT_TRUE(read->keep_home);
    EXPECT_EQ(read->tool_timeout, std::chrono::milliseconds(1500));
    EXPECT_EQ(read->output_grace_ms, 4294967295u);
    // Unset, the default limit; set, the value and its text for messages.
    EXPECT_EQ(read->output_limit, golden::kDefaultOutputLimit);
    // Without a setting the words show the default in both forms, 256 * 1048576 = 268435456, and
    // say that it is the default.
    EXPECT_EQ(golden::output_limit_words(*read),
              "GOLDEN_OUTPUT_LIMIT (256M = 268435456 bytes, the default)");
    run.env.set("GOLDEN_OUTPUT_LIMIT", "3M");
    // The settings hold what the environment said when they were read, so a change needs another
    // read to show.
    read = golden::read_flow_settings();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->output_limit, 3u << 20);
    // The text is shown as it was typed, 3M, next to the bytes it stands for.
    EXPECT_EQ(golden::output_limit_words(*read), "GOLDEN_OUTPUT_LIMIT (3M = 3145728 bytes)");
}

}  // namespace
