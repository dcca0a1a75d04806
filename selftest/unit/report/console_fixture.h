// Helpers for driving a console writer with a synthetic run into a string.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runner/report/report_writer.h"
#include "runner/terminal/terminal.h"

namespace report_test {

using runner::Duration;
using runner::TestDescriptor;
using runner::TestKind;
using runner::TestOutcome;

inline TestDescriptor test_named(std::string_view name, TestKind kind = TestKind::Integration) {
    TestDescriptor d;
    d.name = name;
    d.kind = kind;
    return d;
}

inline TestDescriptor ignored_test(std::string_view name, std::string_view message = {}) {
    TestDescriptor d = test_named(name);
    d.ignore = true;
    d.has_ignore_message = !message.empty();
    d.ignore_message = message;
    return d;
}

inline TestOutcome outcome(TestOutcome::Kind kind, std::string message = {}) {
    return TestOutcome{kind, std::move(message)};
}

// An 8-colour terminal description: colours show as ESC[3<n>m, reset as ESC[0m.
inline runner::TerminalDescription ansi_description() {
    runner::TerminalDescription d;
    d.names = {"test-ansi"};
    d.numbers["colors"] = 8;
    d.strings["setaf"] = "\x1b[3%p1%dm";
    d.strings["setab"] = "\x1b[4%p1%dm";
    d.strings["sgr0"] = "\x1b[0m";
    return d;
}

inline std::string red(std::string_view s) { return "\x1b[31m" + std::string(s) + "\x1b[0m"; }
inline std::string green(std::string_view s) { return "\x1b[32m" + std::string(s) + "\x1b[0m"; }
inline std::string yellow(std::string_view s) { return "\x1b[33m" + std::string(s) + "\x1b[0m"; }

using WriterFactory = std::unique_ptr<runner::ReportWriter> (*)(runner::ColorTerminal&,
                                                                const runner::WriterSettings&);

// A writer's settings, and whether its terminal gives colour (the ANSI
// description) or not (plain).
struct ReportSettings : runner::WriterSettings {
    bool use_color = false;
};

// One writer over a string sink, with the run state the runner would keep.
struct Session {
    std::string text;
    runner::ColorTerminal out;
    std::unique_ptr<runner::ReportWriter> writer;
    runner::RunState state;
    uint64_t next_id = 0;

    Session(WriterFactory make, const ReportSettings& settings)
        : out(settings.use_color
                  ? runner::ColorTerminal::with_description(ansi_description(), &text)
                  : runner::ColorTerminal::plain(&text)),
          writer(make(out, settings)) {}

    void start(uint64_t count, std::optional<uint64_t> seed = std::nullopt) {
        state.total = count;
        ASSERT_TRUE(writer->run_started(count, seed));
    }

    // A whole test as the runner drives it: started, finished, then counted.
    void run(const TestDescriptor& test, const TestOutcome& result, std::string output = {},
             std::optional<Duration> time = std::nullopt) {
        ASSERT_TRUE(writer->test_started(test));
        finish(test, result, std::move(output), time);
    }

    void finish(const TestDescriptor& test, const TestOutcome& result, std::string output = {},
                std::optional<Duration> time = std::nullopt) {
        runner::FinishedTest done{next_id++, test, result, time, std::move(output)};
        ASSERT_TRUE(writer->test_finished(done, state));
        state.update(std::move(done));
    }

    // Ends the run; returns whether the writer called it a success.
    bool end(Duration run_time = Duration{1, 500'000'000}) {
        state.run_time = run_time;
        auto result = writer->run_finished(state);
        EXPECT_TRUE(result.ok());
        return result.ok() && result.value();
    }
};

}  // namespace report_test
