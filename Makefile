# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build assets run run-x11 test tsan sanitize strategy3 fuzz bench clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Everything: the programs, the asset tree, the tests and the benchmarks.
build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The generated asset tree (build/src/data) alone.
assets: configure
	cmake --build $(BUILD) -j $(JOBS) --target qm_assets

# A program and what it reads (the asset tree; in a build of strategy 3 the state image too),
# not the tests and benchmarks.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target quillmoor-gl
	cd $(BUILD) && ./quillmoor-gl

run-x11: configure
	cmake --build $(BUILD) -j $(JOBS) --target quillmoor-x11
	cd $(BUILD) && ./quillmoor-x11

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The threaded tests (ctest label tsan) under ThreadSanitizer, in a build of their own.
tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_TSAN=ON
	cmake --build $(BUILD)-tsan -j $(JOBS) --target qm_tsan_tests
	cd $(BUILD)-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -L tsan

# Every test, the whole-program ones included, under AddressSanitizer and
# UndefinedBehaviorSanitizer (any finding ends the test), in a build of their own.
SANITIZE_ENV = ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-suppressions.txt:print_suppressions=0
sanitize: deps
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=ON
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS)

# The tests that depend on the asset strategy (ctest label strategy) in a build of strategy 3,
# which starts from the state image that the build makes from the generated asset tree.
strategy3: deps
	cmake -S . -B $(BUILD)-s3 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_ASSET_STRATEGY=3
	cmake --build $(BUILD)-s3 -j $(JOBS) --target qm_strategy_tests
	cd $(BUILD)-s3 && ctest --output-on-failure -L strategy

# The fuzz targets (fuzz/), built with clang 19 and libFuzzer, each run FUZZ_SECONDS; their
# seeds come from the generated asset tree of $(BUILD).
FUZZ_SECONDS ?= 30
fuzz: assets
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target qm_fuzz_targets
	bash scripts/run-fuzz $(BUILD)-fuzz $(BUILD)/src/data $(FUZZ_SECONDS)

bench: build
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && (cd $(BUILD) && ./$$(basename $$b)); done; true

clean:
	rm -rf $(BUILD) $(BUILD)-tsan $(BUILD)-sanitize $(BUILD)-s3 $(BUILD)-fuzz
