// The reference `vell`: a small, honest implementation of the tool's
// observable contract, so the golden suite has something real to judge.
//
// Listeners live as directories under $KIV_HOME/vellery/<id>/ (KIV_HOME
// defaults to $HOME/.kiv). A listener is online while its `ready` file
// exists; delivered messages are appended to its `inbox`. Nothing keeps
// running after a command returns, so no pipe of the caller stays held.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace fs = std::filesystem;

namespace {

const char* kUsage =
    "Usage: vell <command> [args]\n"
    "Commands:\n"
    "  setup <id>                 start listening as <id>\n"
    "  deliver <to> <from>        deliver standard input to listener <to>\n"
    "  list [--all]               list online listeners (--all: offline too)\n"
    "  stop <id> | --all          stop one listener, or all of them\n"
    "  session-resume             resume the last session, if any\n"
    "  cleanup-session            remove leftovers of ended sessions\n";

fs::path kiv_home() {
    // An empty variable counts as unset, so KIV_HOME="" with HOME=/h gives /h/.kiv. With neither
    // set, the state lands in .kiv under the current directory.
    if (const char* k = std::getenv("KIV_HOME"); k && *k) return k;
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".kiv";
    return fs::path(".kiv");
}

fs::path listeners_dir() { return kiv_home() / "vellery"; }

// An id becomes one directory name under listeners_dir(), so separators of either platform are
// refused, as are "." and "..", which would name the listeners folder itself or its parent.
bool valid_id(const std::string& id) {
    if (id.empty() || id == "." || id == "..") return false;
    for (char c : id) {
        if (c == '/' || c == '\\' || c == '\0') return false;
    }
    return true;
}

bool online(const fs::path& dir) {
    // With an error_code a failed lookup doesn't throw; it reads as offline.
    std::error_code ec;
    return fs::exists(dir / "ready", ec);
}

std::vector<std::string> listener_ids() {
    std::vector<std::string> ids;
    std::error_code ec;
    // A missing listeners folder yields an empty range here, so a fresh home simply has no
    // listeners.
    for (const auto& entry : fs::directory_iterator(listeners_dir(), ec)) {
        if (entry.is_directory(ec)) ids.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting keeps the output of list and stop --all repeatable.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Returns 2 so that callers can pass it straight on as the exit status, distinct from the 1 of a
// command that was well formed but failed.
int usage_error(const std::string& what) {
    std::cerr << "vell: " << what << "\n" << kUsage;
    return 2;
}

int setup(const std::string& id) {
    if (!valid_id(id)) return usage_error("invalid listener id '" + id + "'");
    fs::path dir = listeners_dir() / id;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Opening truncates only the marker, so repeating setup keeps an existing inbox. Other
    // commands test that the marker exists and never read its text.
    std::ofstream ready(dir / "ready");
    if (ec || !ready) {
        std::cerr << "vell: cannot create listener " << id << "\n";
        return 1;
    }
    ready << "online\n";
    std::cerr << "READY:" << id << "\n";
    return 0;
}

int deliver(const std::string& to, const std::string& from) {
    if (!valid_id(to) || !valid_id(from)) return usage_error("invalid listener id");
    // Standard input is drained before the listener is looked up, so a sender can finish writing
    // even when delivery is then refused.
    std::string message((std::istreambuf_iterator<char>(std::cin)),
                        std::istreambuf_iterator<char>());
    fs::path dir = listeners_dir() / to;
    if (!online(dir)) {
        std::cerr << "NO_PERCH:" << to << "\n";
        return 1;
    }
    std::ofstream inbox(dir / "inbox", std::ios::app | std::ios::binary);
    // Each delivery ends in a newline so the next header starts its own line: "hi" from amy is
    // stored as "from amy\nhi\n", and an empty message as the header alone.
    inbox << "from " << from << "\n" << message;
    if (!message.empty() && message.back() != '\n') inbox << "\n";
    // A failed open also shows up here, since writes to a failed stream do nothing.
    if (!inbox) {
        std::cerr << "vell: cannot store message for " << to << "\n";
        return 1;
    }
    std::cerr << "SENT:" << to << "\n";
    return 0;
}

int list(bool all) {
    size_t shown = 0;
    for (const auto& id : listener_ids()) {
        bool on = online(listeners_dir() / id);
        if (!on && !all) continue;
        std::cout << id << "\t" << (on ? "online" : "offline") << "\n";
        ++shown;
    }
    // The count covers the lines shown, not every listener: with a online and b offline it is 1,
    // or 2 under --all. It is printed even at zero, while the hint goes to stderr.
    std::cout << "listeners: " << shown << "\n";
    if (shown == 0) {
        std::cerr << (all ? "No listeners." : "No online listeners. Pass --all to include offline.")
                  << "\n";
    }
    return 0;
}

int stop_one(const std::string& id) {
    if (!valid_id(id)) return usage_error("invalid listener id '" + id + "'");
    std::error_code ec;
    // Only the marker goes; the inbox stays until cleanup_session(), and list --all still shows
    // the listener as offline.
    fs::remove(listeners_dir() / id / "ready", ec);
    // Stopping a listener that is not there is not an error: the end state is the same.
    std::cerr << "STOPPED:" << id << "\n";
    return 0;
}

int stop_all() {
    for (const auto& id : listener_ids()) {
        // Offline listeners are skipped, so they get no STOPPED line.
        if (online(listeners_dir() / id)) stop_one(id);
    }
    return 0;
}

int session_resume() {
    std::error_code ec;
    fs::path session = kiv_home() / "session";
    if (!fs::exists(session, ec)) {
        std::cerr << "no session to resume\n";
        return 0;
    }
    std::cerr << "resumed session\n";
    return 0;
}

int cleanup_session() {
    std::error_code ec;
    size_t removed = 0;
    // The ids are collected before anything is deleted, so removal can't disturb the directory
    // walk. A stopped listener loses its unread inbox here too.
    for (const auto& id : listener_ids()) {
        fs::path dir = listeners_dir() / id;
        if (!online(dir)) removed += fs::remove_all(dir, ec) > 0 ? 1 : 0;
    }
    fs::remove(kiv_home() / "session", ec);
    std::cerr << "cleaned " << removed << " stale listener(s)\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Bytes as written: no "\r\n" for "\n" on the way out, nor back on the way in.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage_error("missing command");
    const std::string& cmd = args[0];
    // Counts the command word itself, so deliver with its two operands needs 3.
    size_t n = args.size();
    if (cmd == "setup" && n == 2) return setup(args[1]);
    if (cmd == "deliver" && n == 3) return deliver(args[1], args[2]);
    if (cmd == "list" && n == 1) return list(false);
    if (cmd == "list" && n == 2 && args[1] == "--all") return list(true);
    if (cmd == "stop" && n == 2) return args[1] == "--all" ? stop_all() : stop_one(args[1]);
    if (cmd == "session-resume" && n == 1) return session_resume();
    if (cmd == "cleanup-session" && n == 1) return cleanup_session();
    // A known command gets here only when its arguments fit no form above, as in "list foo", and
    // is told so instead of being called unknown.
    if (cmd == "setup" || cmd == "deliver" || cmd == "list" || cmd == "stop" ||
        cmd == "session-resume" || cmd == "cleanup-session") {
        return usage_error("wrong arguments for " + cmd);
    }
    return usage_error("unknown command '" + cmd + "'");
}
