# Two commands do everything on a fresh Debian 12 machine: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test build program configure deps clean bench

deps:
	@bash scripts/install-deps.sh

# The suite's build leaves the benchmarks out; `make bench` builds them optimised.
configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DQUILLPOST_BUILD_BENCH=OFF $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the program and what it needs; the tests and benchmarks are built by `make test`.
program: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target quillpost

run: program
	@$(BUILD_DIR)/apps/desktop/quillpost

# Every test, then on its own the suite's last step: nothing that the tests started is still running. The run is
# named, so that the last step counts what this run started and nothing that runs beside it (`make run`, another run).
test: build
	@cd $(BUILD_DIR) && status=0; run=$$(tr -dc 0-9a-z </dev/urandom | head -c 12 || true); \
		QUILLPOST_NEXT_TEST_RUN=$$run ctest --output-on-failure -j $(JOBS) -LE suite_end || status=$$?; \
		QUILLPOST_CHECK_LEFTOVERS=1 QUILLPOST_CHECKED_TEST_RUN=$$run ctest --output-on-failure -L suite_end || \
			status=$$?; \
		exit $$status

# The benchmarks measure the optimised program, in a build folder of their own: `make bench`, then run the
# programs under build-bench/bench/.
BENCH_DIR ?= build-bench
bench: deps
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLPOST_BUILD_TESTS=OFF \
		-DQUILLPOST_BUILD_BENCH=ON $(CMAKE_FLAGS)
	@cmake --build $(BENCH_DIR) -j $(JOBS)

clean:
	@rm -rf $(BUILD_DIR)
