#include "runner/execution/execute.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "runner/execution/channel.h"
#include "runner/execution/test_body.h"
#include "runner/failure/failure.h"
#include "runner/platform/test_processes.h"
#include "runner/platform/threads.h"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

struct Running {
    TestDescriptor test;
    std::optional<platform::Thread> thread;  // none when the test ran on the main thread
    // Set by the test's thread when it failed after sending a pass; read
    // once the thread is joined.
    std::shared_ptr<bool> failed_after_send;
};

class Executor {
public:
    Executor(const RunOptions& options, ReportWriter& writer, RunState& state,
             std::function<void()> after_send)
        : options_(options), writer_(writer), state_(state), after_send_(std::move(after_send)) {}

    // Starts the test: ignored tests finish at once, others get a thread.
    // False when no thread could be made (the failure is reported).
    [[nodiscard]] bool start(uint64_t id, const TestDescriptor& test) {
        Running running{test, {}, std::make_shared<bool>(false)};
        if (test.ignore || !options_.run_tests) {
            results_.send(FinishedTest{id, test, {TestOutcome::Kind::Ignored, ""}, {}, {}});
            running_.emplace(id, std::move(running));
            return true;
        }
        // The result's place in the channel is taken here, so the thread
        // always delivers one result: the main thread waits for it.
        auto slot = std::make_shared<Channel<FinishedTest>::Slot>(results_.reserve());
        // On a thread of its own the test names it; on the main thread the
        // thread keeps its name "main".
        auto body = [this, id, test, slot, flag = running.failed_after_send](bool own_thread) {
            FinishedTest done;
            try {
                // Every process the test's tools started ends with the test.
                platform::TestProcesses processes;
                done = run_test_body(test, options_, own_thread);
            } catch (...) {
                // The runner's own work around the test failed (out of
                // memory): the test fails, its output lost.
                done = FinishedTest{0, test, {TestOutcome::Kind::Failed, ""}, {}, {}};
            }
            done.id = id;
            const bool passed = done.outcome.kind == TestOutcome::Kind::Passed;
            results_.send(*slot, std::move(done));
            // What the thread still does once its result is out; a failure
            // there turns a pass into a failure when the thread is joined.
            try {
                if (after_send_) after_send_();
            } catch (...) {
                *flag = passed;
            }
        };
        Result<platform::Thread> thread =
            platform::spawn_thread(options_.test_stack_size, [body] { body(true); });
        if (thread) {
            running.thread.emplace(std::move(thread.value()));
        } else if (thread.error().kind == ErrorKind::WouldBlock) {
            body(false);  // no thread to be had for now: run it here
        } else {
            report_failure("failed to spawn thread to run test: " + describe(thread.error()),
                           SourcePos::from(std::source_location::current()));
            return false;
        }
        running_.emplace(id, std::move(running));
        return true;
    }

    // Reports the result to the writers, then counts it; true when
    // fail-fast stops the run.
    Result<bool> finish(FinishedTest done) {
        settle(done);
        if (auto r = writer_.test_finished(done, state_); !r) return r.error();
        bool stop = done.outcome.is_failure() && options_.fail_fast;
        state_.update(std::move(done));
        return stop;
    }

    // Joins the test's thread; a failure after it sent a pass fails it.
    void settle(FinishedTest& done) {
        auto it = running_.find(done.id);
        if (it == running_.end()) return;
        if (it->second.thread) it->second.thread->join();
        if (*it->second.failed_after_send && done.outcome.kind == TestOutcome::Kind::Passed) {
            done.outcome = {TestOutcome::Kind::FailedWithMessage,
                            "panicked after reporting success"};
        }
        running_.erase(it);
    }

    void join(uint64_t id) {
        auto it = running_.find(id);
        if (it != running_.end() && it->second.thread) {
            it->second.thread->join();
            it->second.thread.reset();
        }
    }

    bool is_running(uint64_t id) const { return running_.count(id) != 0; }
    std::size_t running_count() const { return running_.size(); }
    FinishedTest recv() { return results_.recv(); }
    std::optional<FinishedTest> recv_until(Clock::time_point t) { return results_.recv_until(t); }

    // Fail-fast leaves tests running: they are never waited for.
    bool abandon() {
        bool any = false;
        for (auto& [id, r] : running_) {
            if (r.thread) r.thread->detach(), any = true;
        }
        return any;
    }

private:
    const RunOptions& options_;
    ReportWriter& writer_;
    RunState& state_;
    std::function<void()> after_send_;
    Channel<FinishedTest> results_;
    std::map<uint64_t, Running> running_;
};

}  // namespace

Result<ExecutionEnd> execute_tests(std::vector<TestDescriptor> tests, const RunOptions& options,
                                   uint64_t thread_count, ReportWriter& writer, RunState& state,
                                   std::chrono::milliseconds long_running,
                                   std::function<void()> after_send) {
    // The executor lives on the heap and is deliberately kept alive when the
    // run ends (fail-fast or an I/O error) with threads that still use it.
    auto* executor = new Executor(options, writer, state, std::move(after_send));
    struct Release {
        Executor* executor;
        ~Release() {
            if (executor->running_count() == 0) delete executor;
            else executor->abandon();
        }
    } release{executor};
    ExecutionEnd end;

    if (thread_count == 1) {
        for (uint64_t id = 0; id < tests.size(); ++id) {
            if (auto r = writer.test_started(tests[id]); !r) return r.error();
            if (!executor->start(id, tests[id])) {
                end.internal_failure = true;
                return end;
            }
            // The thread has sent its one result when it ends: joining first
            // saves the main thread a second wake-up per test.
            executor->join(id);
            Result<bool> stop = executor->finish(executor->recv());
            if (!stop) return stop.error();
            if (*stop) break;
        }
        return end;
    }

    struct Watch {
        uint64_t id;
        TestDescriptor test;
        Clock::time_point deadline;
    };
    std::deque<Watch> watch;
    uint64_t next = 0;
    while (next < tests.size() || executor->running_count() > 0) {
        while (executor->running_count() < thread_count && next < tests.size()) {
            const TestDescriptor& test = tests[next];
            if (auto r = writer.test_started(test); !r) return r.error();
            if (!executor->start(next, test)) {
                end.internal_failure = true;
                end.abandoned_threads = executor->running_count() > 0;
                return end;
            }
            watch.push_back({next, test, Clock::now() + long_running});
            ++next;
        }
        std::optional<FinishedTest> result;
        while (!result) {
            if (watch.empty()) {
                result = executor->recv();
                break;
            }
            result = executor->recv_until(watch.front().deadline);
            auto now = Clock::now();
            while (!watch.empty() && watch.front().deadline <= now) {
                if (executor->is_running(watch.front().id)) {
                    if (auto r = writer.test_running_long(watch.front().test); !r) return r.error();
                }
                watch.pop_front();
            }
        }
        Result<bool> stop = executor->finish(std::move(*result));
        if (!stop) return stop.error();
        if (*stop) {
            end.abandoned_threads = executor->running_count() > 0;
            break;
        }
    }
    return end;
}

}  // namespace runner
