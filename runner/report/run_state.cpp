// How the run state grows with each finished test.
#include <utility>

#include "runner/report/report_writer.h"

namespace runner {

// Takes done by value so that a caller can move it in and the output travels into the list without
// a copy. The kind picks the counter here and the list in list_for, so a new kind needs a case in
// both switches.
void RunState::update(FinishedTest done) {
    using Kind = TestOutcome::Kind;
    std::string& output = done.captured_output;
    switch (done.outcome.kind) {
        case Kind::Passed: ++passed; break;
        case Kind::Ignored: ++ignored; break;
        case Kind::Failed:
        case Kind::TimeLimitExceeded: ++failed; break;
        case Kind::FailedWithMessage:
            // The message joins the output so the failures section shows it.
            ++failed;
            // With output "a\n" and message "b", the stored output is "a\nnote: b".
            output += "note: ";
            output += done.outcome.message;
            break;
    }
    list_for(done.outcome.kind).push_back({done.id, std::move(done.test), std::move(output)});
}

const std::vector<ReportedTest>& RunState::list_for(TestOutcome::Kind kind) const {
    using Kind = TestOutcome::Kind;
    switch (kind) {
        case Kind::Passed: return non_failures;
        case Kind::Ignored: return ignores;
        case Kind::Failed:
        case Kind::FailedWithMessage: return failures;
        case Kind::TimeLimitExceeded: return time_failures;
    }
    return failures;
}

std::vector<ReportedTest>& RunState::list_for(TestOutcome::Kind kind) {
    // The const overload makes the choice; casting const away is legal because this overload runs
    // on a non-const object.
    return const_cast<std::vector<ReportedTest>&>(std::as_const(*this).list_for(kind));
}

}  // namespace runner
