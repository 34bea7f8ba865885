# Thin wrappers over the CMake presets; every target installs what it needs first.
.PHONY: deps demo test bench clean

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

clean:
	rm -rf build
