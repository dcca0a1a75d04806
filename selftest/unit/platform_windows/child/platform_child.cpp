// The child of the Windows process tests. The first argument picks what it
// does; everything it reports goes through the platform layer under test.
#include "runner/platform/windows/win.h"

#include <string>

#include "runner/platform/console.h"
#include "runner/platform/console_colors.h"
#include "runner/platform/env.h"

namespace platform = runner::platform;

namespace {

void out(const std::string& text) { (void)platform::write_stdout(text); }

// Writes `total` bytes to each stream, alternating chunks, so a parent that
// drained one stream only would stall the child.
void big(size_t total) {
    const size_t chunk = 8192;
    std::string a, b;
    for (size_t i = 0; i < chunk; ++i) {
        a += static_cast<char>('a' + i % 26);
        b += static_cast<char>('0' + i % 10);
    }
    for (size_t done = 0; done < total; done += chunk) {
        size_t n = std::min(chunk, total - done);
        (void)platform::write_stdout(std::string_view(a).substr(0, n));
        (void)platform::write_stderr(std::string_view(b).substr(0, n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = platform::process_args(argc, argv);
    std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "args") {
        // Each argument after the mode, NUL-terminated.
        for (size_t i = 2; i < args.size(); ++i) out(args[i] + std::string(1, '\0'));
        return 0;
    }
    if (mode == "exit" && args.size() == 3) ExitProcess(static_cast<UINT>(std::stoul(args[2])));
    if (mode == "big" && args.size() == 3) {
        big(std::stoul(args[2]));
        return 0;
    }
    if (mode == "forever" && args.size() == 3) {
        // The letters of big's chunks on one stream, until the child is ended.
        std::string a;
        for (size_t i = 0; i < 8192; ++i) a += static_cast<char>('a' + i % 26);
        for (;;) {
            auto written = args[2] == "stderr" ? platform::write_stderr(a) : platform::write_stdout(a);
            if (!written) return 3;
        }
    }
    if (mode == "stdin") {
        std::string input;
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
            input.append(buf, n);
        }
        out("read " + std::to_string(input.size()));
        return 0;
    }
    if (mode == "console") {
        out(std::string("terminal=") + (platform::stdout_is_terminal() ? "yes" : "no") +
            " attributes=" + (platform::console_colors() ? "some" : "none"));
        return 0;
    }
    if (mode == "env" && args.size() == 3) {
        out(platform::env_var(args[2].c_str()).value_or("<unset>"));
        return 0;
    }
    if (mode == "probe" && args.size() == 3) {
        // Writes into the handle with this number, if the child has one.
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(args[2])));
        DWORD written = 0;
        out(WriteFile(h, "leaked", 6, &written, nullptr) ? "wrote" : "failed");
        return 0;
    }
    (void)platform::write_stderr("platform_child: unknown mode\n");
    return 2;
}
