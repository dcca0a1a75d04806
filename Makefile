# Thin wrapper over CMake + Ninja.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: build run test clean

build:
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)

run: build
	./$(BUILD)/golden_vell

test: build
	cd $(BUILD) && ctest --output-on-failure

clean:
	rm -rf $(BUILD) target
