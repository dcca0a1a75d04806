// The JUnit document written to a file beside the console report (the
// XML_OUTPUT_FILE protocol of build systems), in the form of
// junit_document.cpp. The document goes into a
// temporary file beside the old one a piece at a time (never held whole),
// which then replaces it in one step: the file appears whole at the end of
// the run. A path that cannot take it (a folder, a folder that is not
// there) stops the run before any test starts, the old file intact. A
// device or a FIFO is written into as it is.
#include <optional>

#include "runner/platform/replacing_file.h"
#include "runner/report/fan_out.h"

namespace runner {
namespace {

class JunitFileWriter final : public ReportWriter {
public:
    JunitFileWriter(std::string path, const WriterSettings& settings)
        : path_(std::move(path)),
          junit_(make_junit_document_writer(
              [this](std::string_view piece) { return file_->write(piece); }, settings)) {}

    Result<void> run_started(uint64_t count, std::optional<uint64_t> seed) override {
        Result<platform::ReplacingFile> file = platform::ReplacingFile::open(path_);
        if (!file) return failed(file.error());
        file_.emplace(std::move(*file));
        if (auto r = junit_->run_started(count, seed); !r) return failed(r.error());
        return {};
    }
    Result<void> tests_selected(std::span<const TestDescriptor> tests) override {
        return junit_->tests_selected(tests);
    }
    Result<void> test_started(const TestDescriptor& test) override {
        return junit_->test_started(test);
    }
    Result<void> test_finished(const FinishedTest& done, const RunState& state) override {
        return junit_->test_finished(done, state);
    }
    Result<bool> run_finished(const RunState& state) override {
        Result<bool> finished = junit_->run_finished(state);
        if (!finished) return failed(finished.error());
        if (Result<void> r = file_->commit(); !r) return failed(r.error());
        return finished;
    }

private:
    Error failed(const Error& error) const {
        return custom_error(error.kind,
                            "cannot write the JUnit file " + path_ + ": " + display(error));
    }

    std::string path_;
    std::optional<platform::ReplacingFile> file_;  // from the run's start
    std::unique_ptr<ReportWriter> junit_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_junit_file_writer(std::string path,
                                                     const WriterSettings& settings) {
    return std::make_unique<JunitFileWriter>(std::move(path), settings);
}

}  // namespace runner
