// The JUnit file (XML_OUTPUT_FILE) as the programs that read it see it:
// read back by junitparser (selftest/cli/junit_read.py), checked against the
// schema by xmllint, over runs with passes, failures, ignored tests, tests a
// fail-fast stop never ran, and a failure too big to keep whole; then the
// file beside the console report, and what it is written to: links, devices,
// FIFOs, a folder, the program's own outputs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "background.h"
#include "harness.h"
#include "selftest/support/external_checks.h"

namespace {

namespace fs = std::filesystem;
using harness::Env;
using harness::Scratch;
using harness::Transcript;

const std::string kGolden = GV_GOLDEN_VELL;
const std::string kSynthetic = GV_SYNTHETIC;
const std::string kStandin = GV_STANDIN;
const std::string kReader = std::string(GV_SOURCE_DIR) + "/selftest/cli/junit_read.py";

// The first Python that has junitparser (Debian's python3-junitparser, which
// tools/install-deps.sh installs for the self-tests, goes with /usr/bin/python3).
std::optional<std::string> junitparser_python() {
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        std::string probe = std::string(python) + " -c 'import junitparser' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return std::string(python);
    }
    return std::nullopt;
}

#define GV_REQUIRE_JUNITPARSER(python)                                                  \
    GV_REQUIRE_EXTERNAL_CHECKS();                                                       \
    const std::optional<std::string> python = junitparser_python();                     \
    if (!python) {                                                                      \
        GTEST_SKIP() << "no python3 with junitparser here (tools/install-deps.sh test " \
                        "installs python3-junitparser)";                                \
    }

struct Reading {
    std::string shown;                         // everything but the times
    std::map<std::string, std::string> times;  // "suite" or class::name -> seconds
};

// What junitparser shows of the document, thread numbers masked.
Reading read_back(const std::string& python, const std::string& doc) {
    external_checks::CommandResult r = external_checks::run_on_text(python + " " + kReader, doc);
    EXPECT_EQ(r.status, 0) << r.out;
    Reading reading;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("time ")) {
            size_t space = line.rfind(' ');
            reading.times[line.substr(5, space - 5)] = line.substr(space + 1);
        } else {
            reading.shown += line + "\n";
        }
    }
    reading.shown = harness::mask(reading.shown, harness::thread_ids | harness::runner_positions);
    return reading;
}

double seconds(const Reading& reading, const std::string& who) {
    auto it = reading.times.find(who);
    EXPECT_NE(it, reading.times.end()) << who;
    return it == reading.times.end() ? -1 : std::stod(it->second);
}

TEST(JunitFileReaders, JunitparserShowsEveryTestWithItsResultTimeAndOutputBytes) {
    GV_REQUIRE_JUNITPARSER(python);
    Scratch s("synthetic");
    // Output with every kind of byte a reader can lose: CR LF, a lone CR, a
    // tab, controls XML cannot carry, markup, "]]>", ill-formed UTF-8.
    Env env{{{"TMPDIR", (s.base / "tmp").string()},
             {"XML_OUTPUT_FILE", (s.base / "report.xml").string()},
             {"SYNTH_FAIL", "1"},
             {"SYNTH_SLEEP_MS", "50"},
             {"SYNTH_PRINT", "crlf\r\nlone\rcr\ttab \x01\x1b ]]> <?x & \"q\" \xff end\n"}},
            {}};
    Transcript t = harness::run(kSynthetic, {"--test-threads", "1", "--show-output"}, env);
    ASSERT_EQ(t.status, 101) << t.err;
    const std::string doc = harness::slurp((s.base / "report.xml").string());
    EXPECT_EQ(external_checks::junit_document_problems(doc), "") << doc;
    Reading reading = read_back(*python, doc);
    EXPECT_EQ(reading.shown,
              R"--(suite 'synthetic_tests' tests=15 failures=7 errors=0 skipped=2 cases=15
case a::expect_any: passed out="\nthread 'a::expect_any' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:39:55:\ndisk is full\nnote: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n"
case a::expect_text_found: passed out="\nthread 'a::expect_text_found' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:39:55:\ndisk is full\n"
case a::expect_text_missing: Failure type='assert' message='panic did not contain expected string' text='panic did not contain expected string\n      panic message: "network \\"down\\"\\n"\n expected substring: "disk"\n\nthread \'a::expect_text_missing\' panicked at selftest/fixtures/synthetic_tests.cpp:40:52:\nnetwork "down"\n' out='\nthread \'a::expect_text_missing\' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:40:52:\nnetwork "down"\n\n'
case a::expect_text_non_text: Failure type='assert' message='expected panic with string value,' text='expected panic with string value,\n found non-string value: `non-text failure value`\n     expected substring: "disk"\n\nthread \'a::expect_text_non_text\' panicked at selftest/fixtures/synthetic_tests.cpp:10:5:\n(failure value without a message)' out="\nthread 'a::expect_text_non_text' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:10:5:\n(failure value without a message)\n"
case a::expect_but_returns: Failure type='assert' message='test did not panic as expected at selftest/fixtures/synthetic_tests.cpp:10:5' text='test did not panic as expected at selftest/fixtures/synthetic_tests.cpp:10:5' out=None
case b::fails_if_asked: Failure type='assert' message='asked to fail' text="thread 'b::fails_if_asked' panicked at selftest/fixtures/synthetic_tests.cpp:55:57:\nasked to fail" out='crlf\r\nlone\rcr\ttab \\u0001\\u001b ]]> <?x & "q" � end\n\nthread \'b::fails_if_asked\' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:55:57:\nasked to fail\n'
case b::fails_with_output: Failure type='assert' message='boom' text="thread 'b::fails_with_output' panicked at selftest/fixtures/synthetic_tests.cpp:30:26:\nboom" out="about to fail\non stderr too\n\nthread 'b::fails_with_output' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:30:26:\nboom\n"
case b::ignored_plain: Skipped type=None message='ignored' text=None out=None
case b::ignored_with_message: Skipped type=None message='ignored: needs a network' text=None out=None
case c::passes: passed out=None
case c::passes_with_output: passed out='hello from a passing test\n'
case c::prints_from_spawned_thread: passed out='from a spawned thread\n'
case c::returns_status_3: Failure type='assert' message='the test returned a termination value with a non-zero status code (3) which indicates a failure' text="thread 'c::returns_status_3' panicked at <runner position>:\nthe test returned a termination value with a non-zero status code (3) which indicates a failure" out="\nthread 'c::returns_status_3' (TID) panicked at <runner position>:\nthe test returned a termination value with a non-zero status code (3) which indicates a failure\n"
case c::sleeps: passed out=None
case c::throws_std_exception: Failure type='assert' message='runtime trouble' text="thread 'c::throws_std_exception' panicked at selftest/fixtures/synthetic_tests.cpp:10:5:\nruntime trouble" out="\nthread 'c::throws_std_exception' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:10:5:\nruntime trouble\n"
)--");
    // Measured times: every test that ran took some, the sleeping one its
    // 50 ms, the suite at least that; ignored ones none.
    for (const auto& [who, time] : reading.times) {
        if (who.find("ignored") != std::string::npos) EXPECT_EQ(time, "0.0") << who;
        else EXPECT_GT(std::stod(time), 0.0) << who;
    }
    EXPECT_GE(seconds(reading, "c::sleeps"), 0.05);
    EXPECT_GE(seconds(reading, "suite"), seconds(reading, "c::sleeps"));
    EXPECT_EQ(reading.times.size(), 16u);

    // A fail-fast stop: the tests it never ran are there, skipped and saying why.
    env.set["TEST_UNSTABLE_OVERRIDE"] = "1";
    t = harness::run(
        kSynthetic,
        {"-Z", "unstable-options", "--fail-fast", "--test-threads", "1", "--skip", "a::"}, env);
    ASSERT_EQ(t.status, 101) << t.err;
    const std::string stopped = harness::slurp((s.base / "report.xml").string());
    EXPECT_EQ(external_checks::junit_document_problems(stopped), "") << stopped;
    reading = read_back(*python, stopped);
    EXPECT_EQ(reading.shown,
              R"--(suite 'synthetic_tests' tests=10 failures=1 errors=0 skipped=9 cases=10
case b::fails_if_asked: Failure type='assert' message='asked to fail' text="thread 'b::fails_if_asked' panicked at selftest/fixtures/synthetic_tests.cpp:55:57:\nasked to fail" out='crlf\r\nlone\rcr\ttab \\u0001\\u001b ]]> <?x & "q" � end\n\nthread \'b::fails_if_asked\' (TID) panicked at selftest/fixtures/synthetic_tests.cpp:55:57:\nasked to fail\nnote: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n'
case b::fails_with_output: Skipped type=None message='not run: the run stopped at the first failure (--fail-fast)' text=None out=None
case b::ignored_plain: Skipped type=None message='ignored' text=None out=None
case b::ignored_with_message: Skipped type=None message='ignored: needs a network' text=None out=None
case c::passes: Skipped type=None message='not run: the run stopped at the first failure (--fail-fast)' text=None out=None
case c::passes_with_output: Skipped type=None message='not run: the run stopped at the first failure (--fail-fast)' text=None out=None
case c::prints_from_spawned_thread: Skipped type=None message='not run: the run stopped at the first failure (--fail-fast)' text=None out=None
case c::returns_status_3: Skipped type=None message='not run: the run stopped at the first failure (--fail-fast)' text=None out=None
case c::sleeps: Skipped type=None message='not run: the run stopped at the first failure (--fail-fast)' text=None out=None
case c::throws_std_exception: Skipped type=None message='not run: the run stopped at the first failure (--fail-fast)' text=None out=None
)--");
    EXPECT_GT(seconds(reading, "b::fails_if_asked"), 0.0);
    EXPECT_EQ(seconds(reading, "c::passes"), 0.0);

    // Past its critical time limit: a failure of type timeout that says so.
    env.set["TEST_TIME_UNIT"] = "1,10";
    t = harness::run(kSynthetic,
                     {"-Z", "unstable-options", "--ensure-time", "--exact", "c::sleeps"}, env);
    ASSERT_EQ(t.status, 101) << t.err;
    const std::string timed = harness::slurp((s.base / "report.xml").string());
    EXPECT_EQ(external_checks::junit_document_problems(timed), "") << timed;
    reading = read_back(*python, timed);
    EXPECT_EQ(
        std::regex_replace(reading.shown, std::regex(R"(\(0\.0[5-9]\d* s\))"), "(T s)"),
        "suite 'synthetic_tests' tests=1 failures=1 errors=0 skipped=0 cases=1\n"
        "case c::sleeps: Failure type='timeout' message='the test ran past its critical "
        "time limit (T s)' text='the test ran past its critical time limit (T s)' out=None\n");
}

// A golden test whose tool prints 2.5 MiB where a line was expected: the
// console shows the whole failure (about 13 MB), the file its first 256 KiB,
// saying how much more there was, and stays a document parsers accept.
TEST(JunitFileReaders, AHugeFailureIsCutAndTheDocumentStaysReadable) {
    GV_REQUIRE_JUNITPARSER(python);
    Scratch s("huge");
    Env env{{{"TMPDIR", (s.base / "tmp").string()},
             {"XML_OUTPUT_FILE", (s.base / "report.xml").string()},
             {"VELL_BINARY", kStandin},
             {"STANDIN_BIG", std::to_string(2621440)}},
            {}};
    Transcript t = harness::run(kGolden, {"--exact", "golden_list_empty"}, env);
    ASSERT_EQ(t.status, 101) << t.err;
    // The whole failure as the console shows it: its head line and message.
    const std::string head = "thread 'golden_list_empty' (";
    const size_t at = t.out.find(head);
    ASSERT_NE(at, std::string::npos);
    const size_t message_at = t.out.find(":\n", at) + 2;
    const size_t end = t.out.find("\nnote: run with `TEST_BACKTRACE=1`", message_at);
    ASSERT_NE(end, std::string::npos);
    const size_t message_size = end - message_at;
    EXPECT_GT(message_size, size_t{13'000'000});

    const std::string doc = harness::slurp((s.base / "report.xml").string());
    EXPECT_LT(doc.size(), size_t{600 * 1024});
    EXPECT_EQ(external_checks::junit_document_problems(doc), "");
    // The failure text: head line (without the thread number), then the
    // message cut at 256 KiB, then how many bytes were left out.
    external_checks::CommandResult r = external_checks::run_on_text(
        *python +
            " -c 'import sys; from junitparser import JUnitXml; "
            "c = list(list(JUnitXml.fromfile(sys.argv[1]))[0])[0]; f = c.result[0]; "
            "print(repr(f.message)); print(len(f.text.encode())); print(f.text[-200:])'",
        doc);
    ASSERT_EQ(r.status, 0) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.out, m,
        std::regex(
            R"(^'assertion `left == right` failed'\n(\d+)\n[^]*\n\.\.\. \((\d+) more bytes of )"
            R"(this failure left out here; the console report shows all of it\)\n$)")))
        << r.out;
    // What was kept and what was left out add up to the console's text,
    // whose head line the file shows without the thread number.
    const std::string file_head = std::regex_replace(
        t.out.substr(at, message_at - 1 - at), std::regex(R"( \(\d+\) panicked)"), " panicked");
    const size_t note_size = std::string(
                                 "\n... ( more bytes of this failure left out here; the "
                                 "console report shows all of it)")
                                 .size() +
                             m[2].str().size();
    EXPECT_EQ(std::stoul(m[1].str()) - note_size, size_t{256 * 1024});
    EXPECT_EQ(std::stoul(m[2].str()) + 256 * 1024, file_head.size() + 1 + message_size);
}

// ------------------------------------------------------- beside the console

TEST(JunitFile, XmlOutputFileGetsTheDocumentBesideTheConsoleReport) {
    Scratch s("junit-file");
    fs::path doc = s.base / "report.xml";
    Env env{{{"TMPDIR", s.tmp().string()}, {"XML_OUTPUT_FILE", doc.string()}}, {}};
    harness::Transcript with = harness::run(kGolden, {"--test-threads", "1", "golden_setup"}, env);
    Env without{{{"TMPDIR", s.tmp().string()}}, {}};
    harness::Transcript plain =
        harness::run(kGolden, {"--test-threads", "1", "golden_setup"}, without);
    auto masked = [](const std::string& text) {
        return harness::mask(text, harness::finish_times);
    };
    // The console report is the same; the file holds the JUnit document.
    EXPECT_EQ(masked(with.out), masked(plain.out));
    EXPECT_EQ(with.status, 0);
    std::string xml = harness::mask(harness::slurp(doc.string()), harness::junit_times);
    // The suite is named after the program; its readers' view of richer
    // runs is above.
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites name=\"golden_vell\" tests=\"1\" failures=\"0\" errors=\"0\" "
              "time=\"T\">\n"
              "<testsuite name=\"golden_vell\" tests=\"1\" failures=\"0\" errors=\"0\" "
              "skipped=\"0\" time=\"T\">\n"
              "<testcase classname=\"integration\" name=\"golden_setup\" time=\"T\"/>\n"
              "</testsuite>\n</testsuites>\n");
    // Set but empty, it is as if unset: the same transcript, no file.
    env.set["XML_OUTPUT_FILE"] = "";
    harness::Transcript empty = harness::run(kGolden, {"--test-threads", "1", "golden_setup"}, env);
    EXPECT_EQ(masked(empty.out), masked(plain.out));
    EXPECT_EQ(empty.err, "");
    EXPECT_EQ(empty.status, 0);
    // A folder that cannot take it stops the run before any test, naming the path.
    fs::path missing = s.base / "no-such-dir" / "report.xml";
    env.set["XML_OUTPUT_FILE"] = missing.string();
    harness::Transcript refused =
        harness::run(kGolden, {"--test-threads", "1", "golden_setup"}, env);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "error: io error when listing tests: [not found]: cannot write the JUnit file " +
                  missing.string() + ": No such file or directory (os error 2)\n");
    EXPECT_EQ(refused.status, 101);
    EXPECT_EQ(s.count(s.tmp()), 0u);
}


// ------------------------------------------------------ what it is written to

TEST(JunitFileTarget, LinksAreFollowedDevicesAndFifosWrittenAsTheyAre) {
    Scratch s("junit-targets");
    const std::vector<std::string> args = {"--test-threads", "1", "--exact", "golden_setup"};
    auto run_into = [&](const fs::path& target) {
        return harness::run(kGolden, args,
                            Env{{{"TMPDIR", s.tmp().string()}, {"XML_OUTPUT_FILE", target}}, {}});
    };
    const Transcript plain = harness::run(kGolden, args, Env{{{"TMPDIR", s.tmp()}}, {}});
    auto is_document = [](const std::string& text) {
        return text.starts_with("<?xml") && text.ends_with("</testsuites>\n");
    };
    // A link, through a relative name: the target gets the document, the link stays.
    std::ofstream(s.base / "victim.txt") << "old";
    fs::create_symlink("victim.txt", s.base / "r.xml");
    Transcript t = run_into(s.base / "r.xml");
    EXPECT_EQ(harness::mask(t.out, harness::finish_times),
              harness::mask(plain.out, harness::finish_times));
    EXPECT_EQ(t.status, 0);
    EXPECT_TRUE(fs::is_symlink(s.base / "r.xml"));
    EXPECT_TRUE(is_document(harness::slurp((s.base / "victim.txt").string())));
    // A dangling link: its target is made.
    fs::create_symlink("made.xml", s.base / "dangling.xml");
    EXPECT_EQ(run_into(s.base / "dangling.xml").status, 0);
    EXPECT_TRUE(fs::is_symlink(s.base / "dangling.xml"));
    EXPECT_TRUE(is_document(harness::slurp((s.base / "made.xml").string())));
    // A FIFO with a reader gets the document and stays a FIFO.
    ASSERT_EQ(::mkfifo((s.base / "fifo").c_str(), 0600), 0);
    std::string through;
    std::thread reader([&] { through = harness::slurp((s.base / "fifo").string()); });
    EXPECT_EQ(run_into(s.base / "fifo").status, 0);
    reader.join();
    EXPECT_TRUE(is_document(through));
    EXPECT_TRUE(fs::is_fifo(s.base / "fifo"));
    // A device is written into: /dev/null takes it, /dev/full says why not.
    EXPECT_EQ(run_into("/dev/null").status, 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    t = run_into("/dev/full");
    EXPECT_EQ(t.out, "");  // its first write fails, before any test
    EXPECT_EQ(t.err,
              "error: io error when listing tests: [storage full]: cannot write the JUnit file "
              "/dev/full: No space left on device (os error 28)\n");
    EXPECT_EQ(t.status, 101);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    // Standard output itself.
    t = run_into("/dev/stdout");
    EXPECT_NE(t.out.find("<?xml"), std::string::npos) << t.out;
    EXPECT_EQ(t.status, 0);
    // A folder is refused before any test runs.
    fs::create_directory(s.base / "folder");
    t = run_into(s.base / "folder");
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "error: io error when listing tests: [other error]: cannot write the JUnit file " +
                         (s.base / "folder").string() + ": Is a directory (os error 21)\n");
    EXPECT_EQ(t.status, 101);
    // Nothing else was made anywhere: no temporary file, no home.
    EXPECT_EQ(s.names(s.base), (std::vector<std::string>{"dangling.xml", "fifo", "folder",
                                                         "made.xml", "pids", "r.xml", "tmp",
                                                         "victim.txt"}));
    EXPECT_TRUE(s.names(s.tmp()).empty());
}

// ------------------------------------------- the JUnit file among the output

// Whether text is a and b interleaved: every byte of each, in its order.
bool interleaves(const std::string& text, const std::string& a, const std::string& b) {
    if (text.size() != a.size() + b.size()) return false;
    // can[j]: text[0, i + j) is a[0, i) and b[0, j) interleaved, row by row in i.
    std::vector<char> can(b.size() + 1, 0);
    for (std::size_t i = 0; i <= a.size(); ++i) {
        for (std::size_t j = 0; j <= b.size(); ++j) {
            if (i == 0 && j == 0) {
                can[j] = 1;
                continue;
            }
            const char c = text[i + j - 1];
            can[j] = (i > 0 && can[j] && a[i - 1] == c) || (j > 0 && can[j - 1] && b[j - 1] == c);
        }
    }
    return can[b.size()];
}

TEST(JunitFileTarget, ProgramsOwnOutputFileIsWrittenIntoNotReplaced) {
    Scratch s("junit-own-output");
    const std::vector<std::string> args = {"--test-threads", "1"};
    auto times = [](const std::string& text) {
        return harness::mask(text, harness::finish_times | harness::junit_times);
    };
    // The console report alone, and the document alone.
    const std::string console = times(harness::run(kGolden, args, Env{{{"TMPDIR", s.tmp()}}, {}}).out);
    const fs::path alone = s.base / "alone.xml";
    harness::run(kGolden, args, Env{{{"TMPDIR", s.tmp()}, {"XML_OUTPUT_FILE", alone}}, {}});
    const std::string document = times(harness::slurp(alone.string()));
    ASSERT_TRUE(document.starts_with("<?xml") && document.ends_with("</testsuites>\n")) << document;
    struct Row {
        std::string target;  // XML_OUTPUT_FILE
        bool into_stdout;    // else into stderr
    };
    const fs::path out = s.base / "out", err = s.base / "err";
    for (const Row& row : {Row{"/dev/stdout", true}, Row{"/dev/stderr", false},
                           Row{out.string(), true}, Row{err.string(), false}}) {
        SCOPED_TRACE(row.target);
        Env env{{{"TMPDIR", s.tmp()}, {"XML_OUTPUT_FILE", row.target}}, {}};
        harness::Started run = harness::start(args, env, out, err);
        struct stat before {}, after {};
        ASSERT_EQ(::stat((row.into_stdout ? out : err).c_str(), &before), 0);
        EXPECT_EQ(run.wait(), 0);
        ASSERT_EQ(::stat((row.into_stdout ? out : err).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        const std::string got_out = times(harness::slurp(out.string()));
        const std::string got_err = times(harness::slurp(err.string()));
        if (row.into_stdout) {
            EXPECT_TRUE(interleaves(got_out, console, document)) << got_out;
            EXPECT_EQ(got_err, "");
        } else {
            EXPECT_EQ(got_out, console);
            EXPECT_EQ(got_err, document);
        }
        EXPECT_EQ(s.names(s.base),
                  (std::vector<std::string>{"alone.xml", "err", "out", "pids", "tmp"}));
        EXPECT_TRUE(s.names(s.tmp()).empty());
    }
}

}  // namespace
