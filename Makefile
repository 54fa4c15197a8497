# Two entry points for a newcomer: `make run` and `make test`.
JOBS ?= $(shell nproc)
RELEASE_DIR ?= build/release
TEST_DIR ?= build/test
BENCH_DIR ?= build/bench

FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 30

.PHONY: run test deps deps-test release testbuild package fuzz bench startup-order clean

deps:
	@scripts/deps.sh

deps-test:
	@scripts/deps.sh test

release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

# The Debian package of the release build, in build/release.
package: release
	@cd $(RELEASE_DIR) && cpack -G DEB

run: release
	$(RELEASE_DIR)/src/runner/kiv

testbuild: deps-test
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_TEST_BUILD=ON >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)

test: testbuild
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

# Release build of the program and the benchmarks (its own folder: this build
# honours KIV_BENCH_EXIT), then one line per figure against its baseline.
bench: deps-test
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=ON \
		-DKIV_BENCH_BUILD=ON >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@python3 bench/run_bench.py $(BENCH_DIR)

# Writes src/runner/startup.order anew from the benchmark build: the code the
# program runs at start, which its link places together. Run it after changes
# to what starts with the program; a stale order only costs memory.
startup-order: deps-test
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=ON \
		-DKIV_BENCH_BUILD=ON >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS) --target kiv make_store
	@python3 bench/startup_order.py $(BENCH_DIR) src/runner/startup.order

# libFuzzer targets (clang) for the readers of outside text, each run for
# FUZZ_SECONDS over its seeds and past findings; any crash, leak, sanitizer
# report or failed property fails. `make test` replays the same inputs.
FUZZ_TARGETS := $(sort $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp))))

fuzz:
	@scripts/deps.sh fuzz
	@cmake -S fuzz -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@set -e; for t in $(FUZZ_TARGETS); do \
		s=$${t#fuzz_}; mkdir -p $(FUZZ_DIR)/corpus/$$s; \
		inputs="fuzz/seeds/$$s"; \
		[ -d tests/fixtures/fuzz/$$t ] && inputs="$$inputs tests/fixtures/fuzz/$$t"; \
		[ $$t = fuzz_subscription_body ] && inputs="$$inputs tests/fixtures/subscription"; \
		echo "== $$t"; \
		$(FUZZ_DIR)/$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -max_len=65536 -timeout=10 \
			-print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/$$t- $(FUZZ_DIR)/corpus/$$s $$inputs; \
	done

clean:
	rm -rf build
