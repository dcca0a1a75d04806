// The examples of README.md and docs/: every block that shows commands and
// what they print (a ```console block, commands after "$ ") is run here, in
// the source folder, and must print what the page shows; the worked example
// of a new golden test is the block the one-block self-test adds. So no
// example can drift from what the program does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

struct Example {
    std::string page;  // relative to the source folder
    int line = 0;      // of the opening fence
    std::vector<std::string> commands;
    std::string output;  // what the page shows after the commands, stdout and stderr together
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> pages() {
    std::vector<std::string> found{"README.md"};
    const fs::path docs = fs::path(GV_SOURCE_DIR) / "docs";
    if (fs::is_directory(docs)) {
        std::vector<std::string> more;
        for (const auto& e : fs::directory_iterator(docs)) {
            if (e.path().extension() == ".md") more.push_back("docs/" + e.path().filename().string());
        }
        std::sort(more.begin(), more.end());
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

// The console blocks of one page. A command line ending in a backslash goes
// on in the next line.
std::vector<Example> examples_of(const std::string& page) {
    std::vector<Example> found;
    const auto lines = lines_of(harness::slurp(std::string(GV_SOURCE_DIR) + "/" + page));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "```console") continue;
        Example example{page, static_cast<int>(i + 1), {}, {}};
        bool continued = false;
        for (++i; i < lines.size() && lines[i] != "```"; ++i) {
            const std::string& line = lines[i];
            if (continued) {
                example.commands.back() += "\n" + line;
            } else if (line.rfind("$ ", 0) == 0) {
                example.commands.push_back(line.substr(2));
            } else {
                example.output += line + "\n";
            }
            continued = !example.commands.empty() && !line.empty() && line.back() == '\\' &&
                        (continued || line.rfind("$ ", 0) == 0);
        }
        found.push_back(example);
    }
    return found;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

// What varies from run to run, or is not the example's point, on both sides:
// thread numbers, times, the random part of a home's name, positions in the
// suite (its own tests prove them), how many other tests the filters left
// out (a new golden test changes it).
std::string masked(const std::string& text) {
    return harness::mask(harness::mask(text, harness::Paths{.homes = "/tmp"}),
                         harness::thread_ids | harness::suite_positions | harness::finish_times |
                             harness::filtered_counts);
}

// The example's commands as run: `build/...` is the build folder of this
// build; what they print names it `build` and the source folder
// `~/golden_vell`, as the pages do.
std::string run(const Example& example) {
    std::string script = "exec 2>&1\n";
    for (std::string command : example.commands) {
        command = std::regex_replace(command, std::regex(R"((^|[ =])build/)"),
                                     std::string("$1") + GV_BUILD_DIR + "/");
        script += command + "\n";
    }
    harness::Env env{{{"TMPDIR", "/tmp"}}, {}};
    std::string out = harness::run("/bin/bash", {"-c", script}, env, GV_SOURCE_DIR).out;
    // A home an example keeps is the reader's to remove: here, the test's.
    static const std::regex kept("home kept \\(GOLDEN_KEEP_HOME=1\\): (/tmp/golden_vell\\.[A-Za-z0-9]+)\n");
    for (std::sregex_iterator it(out.begin(), out.end(), kept), end; it != end; ++it) {
        fs::remove_all((*it)[1].str());
    }
    replace_all(out, GV_BUILD_DIR, "build");
    replace_all(out, GV_SOURCE_DIR, "~/golden_vell");
    return out;
}

TEST(Docs, EveryConsoleExamplePrintsWhatItShows) {
    std::size_t checked = 0;
    for (const std::string& page : pages()) {
        for (const Example& example : examples_of(page)) {
            SCOPED_TRACE(example.page + ":" + std::to_string(example.line));
            ASSERT_FALSE(example.commands.empty()) << "a console block without a `$ ` command";
            EXPECT_EQ(masked(run(example)), masked(example.output));
            ++checked;
        }
    }
    // The README shows a run, a failure and a recording at least.
    EXPECT_GE(checked, 3u);
}

// The README's worked example of a new golden test is the block the
// one-block self-test builds and runs.
TEST(Docs, TheWorkedExampleIsTheBlockThatIsBuilt) {
    const auto lines = lines_of(harness::slurp(std::string(GV_SOURCE_DIR) + "/README.md"));
    std::string added;
    bool in_diff = false;
    for (const std::string& line : lines) {
        if (line == "```diff") {
            in_diff = true;
        } else if (in_diff && line == "```") {
            break;
        } else if (in_diff && line.rfind("+", 0) == 0 && line.rfind("+++", 0) != 0) {
            added += line.substr(1) + "\n";
        }
    }
    ASSERT_FALSE(added.empty()) << "README.md shows no ```diff block";
    EXPECT_EQ(added, harness::slurp(std::string(GV_SOURCE_DIR) +
                                    "/selftest/fixtures/list_all_empty.block"));
}

}  // namespace
