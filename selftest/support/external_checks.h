// Checks of produced text by the standard command-line tools: xmllint for
// XML documents, jq for JSON lines. Header only, shared by the text, report
// and end-to-end self-tests.
//
// The tools are Linux programs started through popen: on Windows every check
// reports that it cannot run, and the tests leave them out there.
// GV_EXTERNAL_CHECK(...) wraps one assertion that uses them;
// GV_REQUIRE_EXTERNAL_CHECKS() skips the rest of a test built on them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace external_checks {

#ifdef _WIN32
inline constexpr bool available = false;
#else
inline constexpr bool available = true;
#endif

struct CommandResult {
    int status = -1;
    std::string out;
};

// Runs `command` with the file holding `input` appended as its last argument.
inline CommandResult run_on_text(const std::string& command, const std::string& input) {
#ifdef _WIN32
    return {-1, "cannot run `" + command + "` on this system (" + std::to_string(input.size()) +
                    " bytes unchecked)"};
#else
    char path[] = "/tmp/gv_check_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    FILE* f = fdopen(fd, "wb");
    fwrite(input.data(), 1, input.size(), f);
    fclose(f);
    CommandResult result;
    std::string full = command + " " + path + " 2>&1";
    if (FILE* p = popen(full.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) result.out.append(buf, n);
        int st = pclose(p);
        result.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    unlink(path);
    return result;
#endif
}

// Empty when the strict parser accepts the document, else its complaint.
inline std::string xmllint_errors(const std::string& document) {
    CommandResult r = run_on_text("xmllint --noout", document);
    if (r.status == 0 && r.out.empty()) return "";
    return "xmllint status " + std::to_string(r.status) + ": " + r.out;
}

// The string value of an XPath expression over the document (xmllint ends
// it with one line feed of its own, removed here).
inline std::string xpath_string(const std::string& document, const std::string& expr) {
    std::string out = run_on_text("xmllint --xpath '" + expr + "'", document).out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Empty when every line parses on its own as one JSON object, else jq's
// complaint.
inline std::string jq_errors(const std::string& lines) {
    std::string expected;
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) return "last line has no line feed";
        CommandResult r = run_on_text("jq -c 'type'", lines.substr(start, end + 1 - start));
        if (r.status != 0 || r.out != "\"object\"\n")
            return "jq status " + std::to_string(r.status) + " on line " +
                   lines.substr(start, end - start) + ": " + r.out;
        start = end + 1;
    }
    return "";
}

// jq's compact rendering of the first object of the input under `filter`.
inline std::string jq_value(const std::string& lines, const std::string& filter) {
    return run_on_text("jq -j '" + filter + "'", lines).out;
}

// Empty when a JUnit document is well-formed and, where the schema CI
// servers use is at hand (shared/ beside the project), valid against it.
inline std::string junit_document_problems(const std::string& doc) {
    std::string errors = xmllint_errors(doc);
    if (!errors.empty()) return errors;
    const auto xsd = std::filesystem::path(GV_SOURCE_DIR) / "../shared/schemas/junit.xsd";
    if (std::filesystem::exists(xsd)) {
        auto r = run_on_text("xmllint --noout --schema " + xsd.string(), doc);
        if (r.status != 0) return r.out;
    }
    return "";
}

}  // namespace external_checks

#define GV_EXTERNAL_CHECK(...)            \
    do {                                  \
        if (external_checks::available) { \
            __VA_ARGS__;                  \
        }                                 \
    } while (0)
#define GV_REQUIRE_EXTERNAL_CHECKS()                                                         \
    do {                                                                                     \
        if (!external_checks::available) GTEST_SKIP() << "jq and xmllint run on Linux only"; \
    } while (0)
