# Thin wrappers over the CMake presets; every target installs what it needs first.
.PHONY: deps demo test bench fuzz clean

deps:
	scripts/install-deps

# The main job: build the release configuration and run the demo of the toolkit.
demo: deps
	cmake --preset release >/dev/null
	cmake --build --preset release
	scripts/demo build/release

# Every test, in the sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer).
test: deps
	cmake --workflow --preset dev

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release
	build/release/bench/tarvel_bench
	bench/replay_bench.sh build/release
	build/release/cmd/vesk-mcp/mcp_bench

# Every fuzz target over its seeds, then FUZZ_SECONDS of fresh fuzzing each (clang-16,
# libc++, libFuzzer with ASan+UBSan); the inputs found stay in build/fuzz-work/corpus.
FUZZ_SECONDS ?= 60
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

clean:
	rm -rf build
