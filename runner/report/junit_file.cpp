// The JUnit document written to a file beside the console report (the
// XML_OUTPUT_FILE protocol of build systems). The document goes into a
// temporary file beside it a piece at a time (never held whole), which then
// replaces an old file in one step: the file appears whole at the end of the
// run. A folder that cannot take it stops the run before any test starts,
// the old file intact.
#include <atomic>

#include "runner/platform/platform.h"
#include "runner/report/fan_out.h"

namespace runner {
namespace {

class JunitFileWriter final : public ReportWriter {
public:
    explicit JunitFileWriter(std::string path)
        : path_(std::move(path)),
          temp_(path_ + "." + std::to_string(platform::current_thread_id()) + ".tmp"),
          junit_(make_junit_writer(
              [this](std::string_view piece) { return platform::append_file(temp_, piece); })) {}

    ~JunitFileWriter() override {
        if (!done_) (void)platform::remove_file(temp_);
    }

    Result<void> run_started(uint64_t count, std::optional<uint64_t> seed) override {
        // Proves the folder takes the file before any test runs.
        if (auto r = platform::write_file(temp_, ""); !r) return failed(r.error());
        if (auto r = junit_->run_started(count, seed); !r) return failed(r.error());
        return {};
    }
    Result<void> test_finished(const FinishedTest& done, const RunState& state) override {
        return junit_->test_finished(done, state);
    }
    Result<bool> run_finished(const RunState& state) override {
        Result<bool> finished = junit_->run_finished(state);
        if (!finished) return failed(finished.error());
        if (Result<void> r = platform::replace_file(temp_, path_); !r) return failed(r.error());
        done_ = true;
        return finished;
    }

private:
    Error failed(const Error& error) const {
        return custom_error(error.kind,
                            "cannot write the JUnit file " + path_ + ": " + display(error));
    }

    std::string path_;
    std::string temp_;
    std::unique_ptr<ReportWriter> junit_;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<ReportWriter> make_junit_file_writer(std::string path) {
    return std::make_unique<JunitFileWriter>(std::move(path));
}

}  // namespace runner
