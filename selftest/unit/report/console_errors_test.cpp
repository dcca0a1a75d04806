// A write error on standard output comes back from the writer as a value.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "console_fixture.h"

namespace report_test {
namespace {

using Kind = TestOutcome::Kind;

// Runs `op` with file descriptor 1 on /dev/full, so every write fails.
runner::Result<void> with_full_stdout(const std::function<runner::Result<void>()>& op) {
    // Text still sitting in stdio's buffer would otherwise be flushed into /dev/full during the
    // operation and be lost.
    std::fflush(stdout);
    // This duplicate is the way back: dup2 below closes what descriptor 1 refers to now.
    const int saved = dup(1);
    const int full = open("/dev/full", O_WRONLY);
    if (saved < 0 || full < 0) {
        return runner::custom_error(runner::ErrorKind::Other, "cannot open /dev/full");
    }
    dup2(full, 1);
    // Descriptor 1 keeps the device open by itself, so the extra descriptor can go.
    close(full);
    // The result is held rather than asserted here, so that the caller's checks report after
    // standard output is back.
    auto result = op();
    dup2(saved, 1);
    close(saved);
    return result;
}

TEST(ConsoleErrors, WriteErrorsAreReturned) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    using Op = std::function<runner::Result<void>(runner::ReportWriter&)>;
    const Op ops[] = {
        [](runner::ReportWriter& w) { return w.run_started(1, std::nullopt); },
        [](runner::ReportWriter& w) { return w.test_listed(test_named("a"), "test"); },
        [](runner::ReportWriter& w) {
            runner::RunState state;
            return w.test_finished({0, test_named("a"), outcome(Kind::Failed), std::nullopt, ""},
                                   state);
        },
        [](runner::ReportWriter& w) -> runner::Result<void> {
            runner::RunState state;
            state.failed = 1;
            state.failures.push_back({0, test_named("a"), "out"});
            // run_finished yields a success flag on top of a possible error. The table needs one
            // common signature, so the flag is dropped and just the error is passed on.
            auto r = w.run_finished(state);
            if (!r) return r.error();
            return {};
        },
    };
    for (WriterFactory make :
         {WriterFactory{runner::make_pretty_writer}, WriterFactory{runner::make_terse_writer}}) {
        for (size_t i = 0; i < std::size(ops); ++i) {
            // Without a string sink the terminal writes to standard output, which is what the
            // redirection needs.
            auto out = runner::ColorTerminal::plain();
            auto writer = make(out, runner::WriterSettings{});
            auto result = with_full_stdout([&] { return ops[i](*writer); });
            ASSERT_FALSE(result.ok()) << "operation " << i;
            // A write to /dev/full fails with ENOSPC, hence the storage kind and not a general
            // one. The index counts from 0 in the order of the table: 3 is run_finished.
            EXPECT_EQ(result.error().kind, runner::ErrorKind::StorageFull) << "operation " << i;
        }
    }
}

}  // namespace
}  // namespace report_test
