/*
 * Passes each report event to one main writer and to any number of writers beside it, one after
 * the other on the caller's thread. Listing events reach the main writer first, run events reach
 * it last. The first error ends the delivery of that event and goes back to the caller.
 */
#include "runner/report/fan_out.h"

namespace runner {
namespace {

class FanOut final : public ReportWriter {
public:
    FanOut(std::unique_ptr<ReportWriter> report, std::vector<std::unique_ptr<ReportWriter>> beside)
        : report_(std::move(report)), beside_(std::move(beside)) {}

    Result<void> listing_started() override {
        return report_then_beside([](ReportWriter& w) { return w.listing_started(); });
    }
    Result<void> test_listed(const TestDescriptor& test, std::string_view kind_word) override {
        return report_then_beside([&](ReportWriter& w) { return w.test_listed(test, kind_word); });
    }
    Result<void> listing_finished(const ListingState& state) override {
        return report_then_beside([&](ReportWriter& w) { return w.listing_finished(state); });
    }
    Result<void> run_started(uint64_t count, std::optional<uint64_t> seed) override {
        return beside_then_report([&](ReportWriter& w) { return w.run_started(count, seed); });
    }
    Result<void> tests_selected(std::span<const TestDescriptor> tests) override {
        return beside_then_report([&](ReportWriter& w) { return w.tests_selected(tests); });
    }
    Result<void> test_started(const TestDescriptor& test) override {
        return beside_then_report([&](ReportWriter& w) { return w.test_started(test); });
    }
    Result<void> test_running_long(const TestDescriptor& test) override {
        return beside_then_report([&](ReportWriter& w) { return w.test_running_long(test); });
    }
    Result<void> test_finished(const FinishedTest& done, const RunState& state) override {
        return beside_then_report([&](ReportWriter& w) { return w.test_finished(done, state); });
    }
    // The verdicts of the writers beside are dropped and only their errors count; the main writer,
    // asked last, gives the answer. If one beside fails, the main writer never gets this event.
    Result<bool> run_finished(const RunState& state) override {
        for (auto& w : beside_) {
            if (Result<bool> r = w->run_finished(state); !r) return r.error();
        }
        return report_->run_finished(state);
    }

private:
    // Op is called once per writer and must return Result<void>. Writers served before a failure
    // have already handled the event; nothing is undone.
    template <class Op>
    Result<void> report_then_beside(Op op) {
        if (auto r = op(*report_); !r) return r;
        for (auto& w : beside_) {
            if (auto r = op(*w); !r) return r;
        }
        return {};
    }
    template <class Op>
    Result<void> beside_then_report(Op op) {
        for (auto& w : beside_) {
            if (auto r = op(*w); !r) return r;
        }
        return op(*report_);
    }

    std::unique_ptr<ReportWriter> report_;
    std::vector<std::unique_ptr<ReportWriter>> beside_;
};

}  // namespace

std::unique_ptr<ReportWriter> fan_out(std::unique_ptr<ReportWriter> report,
                                      std::vector<std::unique_ptr<ReportWriter>> beside) {
    // With nothing beside, the caller gets the main writer itself back, without a forwarding
    // layer.
    if (beside.empty()) return report;
    return std::make_unique<FanOut>(std::move(report), std::move(beside));
}

}  // namespace runner
