# Thin wrapper over CMake + Ninja.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: build run test clean windows windows-test

build:
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)

run: build
	./$(BUILD)/golden_vell

test: build
	cd $(BUILD) && ctest --output-on-failure

# Windows, cross-built with mingw-w64: golden_vell.exe, target/debug/vell.exe
# and the Windows self-tests; windows-test also runs them under Wine.
WINDOWS_BUILD ?= build-windows

windows:
	@cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DGV_SELFTESTS=OFF -DGV_WINDOWS_SELFTESTS=ON >/dev/null
	@cmake --build $(WINDOWS_BUILD)

windows-test:
	.ci/windows

clean:
	rm -rf $(BUILD) target
