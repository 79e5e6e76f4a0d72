# The user's entry: every target first installs what is missing, then builds with CMake presets.
.PHONY: all setup build test run bench sanitize-test fuzz clean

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
	@node bench/page_change.mjs build-bench/crtbeam
	@/usr/bin/python3 bench/python_bench.py build-bench
	@/usr/bin/python3 bench/optimize_search.py build-bench
	@/usr/bin/python3 bench/sweep_scale.py build-bench

sanitize-test: setup
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -- --no-print-directory
	@ctest --preset sanitize

# each fuzz target for FUZZ_SECONDS (300 by default), from its seeds and what earlier runs
# found, in build-fuzz/; a finding is written to build-fuzz/findings/ and stops the run
FUZZ_SECONDS ?= 300
FUZZ_TARGETS = design_file api_request number merge_part
fuzz: setup
	@cmake -DSOURCE_DIR=$(CURDIR) -DBINARY_DIR=$(CURDIR)/build-fuzz -P cmake/build_fuzz.cmake
	@for target in $(FUZZ_TARGETS); do \
	  echo "fuzz_$$target for $(FUZZ_SECONDS) s (its output in build-fuzz/findings/$$target.log)"; \
	  build-fuzz/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -timeout=60 -rss_limit_mb=2048 \
	    -print_final_stats=1 -artifact_prefix=build-fuzz/findings/$$target- \
	    build-fuzz/corpus/$$target fuzz/corpus/$$target > build-fuzz/findings/$$target.log 2>&1; \
	  status=$$?; grep -E '^stat::number_of_executed_units|^SUMMARY|^artifact_prefix' build-fuzz/findings/$$target.log; \
	  test $$status -eq 0 || exit 1; \
	done

clean:
	rm -rf build build-sanitize build-bench build-fuzz
