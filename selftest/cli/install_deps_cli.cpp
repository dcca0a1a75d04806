// tools/install-deps.sh, the packages `make test`, `make fuzz` and CI need:
// against this machine's own package database, and against stand-ins for
// dpkg-query, id and apt-get that play a machine lacking some packages, as
// root or not. Whole transcripts, and the apt-get calls it made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using harness::Env;
using harness::Transcript;

const std::string kScript = GV_SOURCE_DIR "/tools/install-deps.sh";

// A folder of stand-ins put first on PATH. dpkg-query reports the packages of
// FAKE_DPKG (as `name=status ` pairs, the form the script asks for), id -u
// prints FAKE_UID, and apt-get records its arguments, exiting with
// FAKE_APT_STATUS for an install.
struct FakeMachine {
    fs::path base = fs::path(GV_BUILD_DIR) / "install_deps";

    FakeMachine() {
        fs::remove_all(base);
        fs::create_directories(base / "bin");
        tool("dpkg-query", "printf '%s' \"$FAKE_DPKG\"\n");
        tool("id", "echo \"$FAKE_UID\"\n");
        tool("apt-get",
             "echo \"apt-get $*\" >>\"$FAKE_APT_LOG\"\n"
             "echo \"(apt-get $1)\"\n"
             "[ \"$1\" = install ] && exit \"$FAKE_APT_STATUS\"\n"
             "exit 0\n");
    }
    void tool(const std::string& name, const std::string& body) const {
        fs::path p = base / "bin" / name;
        std::ofstream(p) << "#!/bin/sh\n" << body;
        fs::permissions(p, fs::perms::owner_all);
    }
    Transcript run(const std::vector<std::string>& args, const std::string& dpkg,
                   const std::string& uid, const std::string& apt_status = "0") const {
        fs::remove(apt_log());
        Env env;
        env.set["PATH"] = (base / "bin").string() + ":" + std::getenv("PATH");
        env.set["FAKE_DPKG"] = dpkg;
        env.set["FAKE_UID"] = uid;
        env.set["FAKE_APT_STATUS"] = apt_status;
        env.set["FAKE_APT_LOG"] = apt_log().string();
        return harness::run(kScript, args, env);
    }
    fs::path apt_log() const { return base / "apt.log"; }
};

const std::string kAllTest =
    "cmake=installed ninja-build=installed g++=installed make=installed "
    "libgtest-dev=installed jq=installed libxml2-utils=installed ncurses-bin=installed "
    "bash=installed python3-junitparser=installed git=installed ";
// As on the image as shipped: no GoogleTest, and jq once installed, now removed.
const std::string kShipped =
    "cmake=installed ninja-build=installed g++=installed make=installed jq=config-files "
    "libxml2-utils=installed ncurses-bin=installed bash=installed python3-junitparser=installed git=installed ";

const char* kTestMissing =
    "error: the self-tests (make test) need these Debian packages, not installed here: "
    "libgtest-dev jq\n"
    "install them as root with:\n"
    "  apt-get update && apt-get install -y --no-install-recommends libgtest-dev jq\n";

TEST(InstallDeps, TellsOrInstallsWhatIsMissing) {
    FakeMachine machine;
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string dpkg, uid, apt_status;
        std::string out, err;
        int status;
        std::string apt_calls;
    };
    const std::vector<Case> cases = {
        {"all there", {"test"}, kAllTest, "1000", "0", "", "", 0, ""},
        {"all there, root", {"test"}, kAllTest, "0", "0", "", "", 0, ""},
        {"missing, not root", {"test"}, kShipped, "1000", "0", "", kTestMissing, 1, ""},
        {"missing, root",
         {"test"},
         kShipped,
         "0",
         "0",
         "== installing libgtest-dev jq\n(apt-get update)\n(apt-get install)\n",
         "",
         0,
         "apt-get update\napt-get install -y --no-install-recommends libgtest-dev jq\n"},
        {"missing, root, install fails",
         {"test"},
         kShipped,
         "0",
         "100",
         "== installing libgtest-dev jq\n(apt-get update)\n(apt-get install)\n",
         "",
         100,
         "apt-get update\napt-get install -y --no-install-recommends libgtest-dev jq\n"},
        {"--check as root", {"--check", "test"}, kShipped, "0", "0", "", kTestMissing, 1, ""},
        {"fuzz and test, one list",
         {"--check", "test", "fuzz"},
         kShipped + "clang-16=installed ",
         "0",
         "0",
         "",
         "error: the self-tests (make test) and the fuzz targets (make fuzz) need these Debian "
         "packages, not installed here: libgtest-dev jq libclang-rt-16-dev\n"
         "install them as root with:\n"
         "  apt-get update && apt-get install -y --no-install-recommends libgtest-dev jq "
         "libclang-rt-16-dev\n",
         1,
         ""},
        {"unknown group", {"tests"}, kAllTest, "0", "0", "",
         "tools/install-deps.sh: unknown group 'tests' (test, fuzz)\n", 2, ""},
    };
    for (const auto& c : cases) {
        Transcript t = machine.run(c.args, c.dpkg, c.uid, c.apt_status);
        EXPECT_EQ(t.out, c.out) << c.label;
        EXPECT_EQ(t.err, c.err) << c.label;
        EXPECT_EQ(t.status, c.status) << c.label;
        EXPECT_EQ(harness::slurp(machine.apt_log().string()), c.apt_calls) << c.label;
    }
}

// The `name=status ` pairs of a dpkg-query answer.
std::vector<std::pair<std::string, std::string>> pairs(const std::string& answer) {
    std::vector<std::pair<std::string, std::string>> list;
    std::istringstream words(answer);
    for (std::string word; words >> word;) {
        list.emplace_back(word.substr(0, word.find('=')), word.substr(word.find('=') + 1));
    }
    return list;
}

// One package missing among installed ones, for each package of each
// group in turn: it is named alone, whether dpkg never heard of it or
// knows it in another state than installed, and as root it alone is
// installed. Names inside others (make in cmake) count for themselves.
TEST(InstallDeps, EachPackageMissingAloneIsNamedAlone) {
    FakeMachine machine;
    struct Group {
        std::string name, uses, installed;
    };
    const Group groups[] = {
        {"test", "the self-tests (make test)", kAllTest},
        {"fuzz", "the fuzz targets (make fuzz)",
         "cmake=installed ninja-build=installed g++=installed make=installed "
         "clang-16=installed libclang-rt-16-dev=installed "},
    };
    for (const Group& group : groups) {
        const auto all = pairs(group.installed);
        ASSERT_EQ(machine.run({"--check", group.name}, group.installed, "1000").status, 0);
        for (const auto& entry : all) {
            const std::string& missing = entry.first;
            for (const std::string state : {"", "config-files", "half-installed", "not-installed"}) {
                SCOPED_TRACE(group.name + ": " + missing + (state.empty() ? " unknown" : "=" + state));
                std::string answer;
                for (const auto& [name, status] : all) {
                    if (name != missing) answer += name + "=" + status + " ";
                    else if (!state.empty()) answer += name + "=" + state + " ";
                }
                Transcript told = machine.run({"--check", group.name}, answer, "1000");
                EXPECT_EQ(told.out, "");
                EXPECT_EQ(told.err, "error: " + group.uses +
                                        " need these Debian packages, not installed here: " +
                                        missing +
                                        "\ninstall them as root with:\n  apt-get update && "
                                        "apt-get install -y --no-install-recommends " +
                                        missing + "\n");
                EXPECT_EQ(told.status, 1);
                Transcript installed = machine.run({group.name}, answer, "0");
                EXPECT_EQ(installed.out, "== installing " + missing +
                                             "\n(apt-get update)\n(apt-get install)\n");
                EXPECT_EQ(installed.err, "");
                EXPECT_EQ(installed.status, 0);
                EXPECT_EQ(harness::slurp(machine.apt_log().string()),
                          "apt-get update\napt-get install -y --no-install-recommends " + missing +
                              "\n");
            }
        }
    }
}

// This machine builds and runs the self-tests, so its own package database
// must show every package of the list installed: the script's query and
// reading agree with the real dpkg-query.
TEST(InstallDeps, RealPackageDatabaseHasTheSelfTestPackages) {
    Transcript t = harness::run(kScript, {"--check", "test"});
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
}

}  // namespace
