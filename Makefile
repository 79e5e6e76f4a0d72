# The user's entry: every target first installs what is missing, then builds with CMake presets.
.PHONY: all setup build test run bench sanitize-test clean

all: build

setup:
	@scripts/setup.sh

build: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -- --no-print-directory

test: build
	@ctest --preset release

# the program and the modules it loads, not the tests
run: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target crtbeam -- --no-print-directory
	@build/crtbeam

bench: setup
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -- --no-print-directory
	@build-bench/bench/crtbeam_start_pairs
	@build-bench/bench/crtbeam_bench
	@node bench/server_load.mjs build-bench/crtbeam
	@/usr/bin/python3 bench/python_bench.py build-bench
	@/usr/bin/python3 bench/optimize_search.py build-bench
	@/usr/bin/python3 bench/sweep_scale.py build-bench

sanitize-test: setup
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -- --no-print-directory
	@ctest --preset sanitize

clean:
	rm -rf build build-sanitize build-bench
