// How the run state grows with each finished test.
#include "runner/report/report_writer.h"

namespace runner {

void RunState::update(FinishedTest done) {
    using Kind = TestOutcome::Kind;
    std::string& output = done.captured_output;
    switch (done.outcome.kind) {
        case Kind::Passed:
            ++passed;
            non_failures.push_back({std::move(done.test), std::move(output)});
            return;
        case Kind::Ignored:
            ++ignored;
            ignores.push_back({std::move(done.test), std::move(output)});
            return;
        case Kind::Failed:
            ++failed;
            failures.push_back({std::move(done.test), std::move(output)});
            return;
        case Kind::FailedWithMessage:
            // The message joins the output so the failures section shows it.
            ++failed;
            output += "note: ";
            output += done.outcome.message;
            failures.push_back({std::move(done.test), std::move(output)});
            return;
        case Kind::TimeLimitExceeded:
            ++failed;
            time_failures.push_back({std::move(done.test), std::move(output)});
            return;
    }
}

}  // namespace runner
