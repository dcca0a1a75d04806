// Process entry: checks the suite's own settings, then hands the golden
// table to the runner.
#include "runner/execution/run.h"
#include "runner/platform/console.h"
#include "runner/platform/env.h"
#include "tests/golden_base.h"
#include "tests/golden_flow.h"
#include "tests/golden_vell.h"

int main(int argc, char** argv) {
    // A malformed GOLDEN_* switch is refused before anything runs, as the
    // runner refuses a malformed option: "error: ..." and status 101.
    runner::Result<golden::FlowSettings> flow = golden::read_flow_settings();
    if (!flow) {
        (void)runner::platform::write_stderr("error: " + flow.error().message + "\n");
        return 101;
    }
    golden::set_flow_settings(*flow);
    // A recording run says which golden files it wrote once the summary is out.
    std::function<std::string()> after_summary;
    if (flow->update) after_summary = golden::update_summary;
    return runner::run_main(golden::test_table(), runner::platform::process_args(argc, argv),
                            after_summary);
}
