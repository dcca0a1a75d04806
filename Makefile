# Thin wrapper over CMake + Ninja.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: build run test clean windows windows-test bench fuzz

# A bare `make` builds the product.
.DEFAULT_GOAL := build

.PHONY: configure
# The product needs cmake, ninja and g++ only: a build directory configured
# first here leaves the self-tests out, so GoogleTest is not looked for. One
# that has them (after `make test`) keeps them.
PRODUCT_ONLY = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DGV_SELFTESTS=OFF)
configure:
	@cmake -S . -B $(BUILD) -G Ninja $(PRODUCT_ONLY) $(CMAKE_FLAGS) >/dev/null

# The product only: the suite and the reference tool.
build: configure
	@cmake --build $(BUILD) --target golden_vell vell

run: build
	./$(BUILD)/golden_vell

# Everything, self-tests included, whatever the build directory's cache says;
# the packages the self-tests need are installed first (tools/install-deps.sh),
# and a run that finds no test fails.
test:
	@tools/install-deps.sh test
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DGV_SELFTESTS=ON >/dev/null
	@cmake --build $(BUILD)
	cd $(BUILD) && ctest --output-on-failure --no-tests=error

# Windows, cross-built with mingw-w64: golden_vell.exe, target/debug/vell.exe
# and the Windows self-tests; windows-test also runs them under Wine.
WINDOWS_BUILD ?= build-windows

windows:
	@cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DGV_SELFTESTS=OFF -DGV_WINDOWS_SELFTESTS=ON >/dev/null
	@cmake --build $(WINDOWS_BUILD)

windows-test:
	.ci/windows

# Benchmarks: builds the suite, the tool and the benchmark programs in
# $(BUILD) with GV_BENCH on, then prints the figures (bench/README.md).
BENCH_ROUNDS ?= 50
BENCH_REPS ?= 5

bench:
	@cmake -S . -B $(BUILD) -G Ninja $(PRODUCT_ONLY) $(CMAKE_FLAGS) -DGV_BENCH=ON >/dev/null
	@cmake --build $(BUILD) --target golden_vell vell spawn_floor runner_overhead paired \
		do_nothing big_output_tool byte_list_floor golden_vell_peers
	BUILD=$(BUILD) bench/suite_vs_floor.sh $(BENCH_ROUNDS)
	./$(BUILD)/bench/runner_overhead --reps $(BENCH_REPS)
	BUILD=$(BUILD) bench/startup.sh
	BUILD=$(BUILD) bench/big_output.sh
	if [ -d ../shared/peers ]; then BUILD=$(BUILD) bench/vs_peers.sh; fi

# Fuzzing: the libFuzzer targets of fuzz/, built with clang in $(FUZZ_BUILD)
# (instrumented, with AddressSanitizer and UndefinedBehaviorSanitizer), then
# each run for FUZZ_SECONDS from its seeds. FUZZ_TARGETS picks some of them.
FUZZ_BUILD ?= build-fuzz
FUZZ_CXX ?= clang++-16
FUZZ_SECONDS ?= 20
FUZZ_TARGETS ?= options terminfo expand text exit_code

fuzz:
	@if [ "$(FUZZ_CXX)" = clang++-16 ]; then tools/install-deps.sh --check fuzz; \
	elif ! command -v "$(FUZZ_CXX)" >/dev/null; then \
		echo "error: FUZZ_CXX=$(FUZZ_CXX) is not a command" >&2; exit 1; fi
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
		-DGV_FUZZ=ON -DGV_SELFTESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) target
