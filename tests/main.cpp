// Process entry: hands the golden table to the runner.
#include "runner/execution/run.h"
#include "runner/platform/platform.h"
#include "tests/golden_vell.h"

int main(int argc, char** argv) {
    return runner::run_main(golden::test_table(), runner::platform::process_args(argc, argv));
}
