# Two entry points for a newcomer: `make run` and `make test`.
JOBS ?= $(shell nproc)
RELEASE_DIR ?= build/release
TEST_DIR ?= build/test

.PHONY: run test deps deps-test release testbuild clean

deps:
	@scripts/deps.sh

deps-test:
	@scripts/deps.sh test

release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

run: release
	$(RELEASE_DIR)/src/runner/kiv

testbuild: deps-test
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_TEST_BUILD=ON >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)

test: testbuild
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

clean:
	rm -rf build
