# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run run-x11 test tsan bench clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD) && ./quillmoor-gl

run-x11: build
	cd $(BUILD) && ./quillmoor-x11

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The threaded tests (ctest label tsan) under ThreadSanitizer, in a build of their own.
tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_TSAN=ON
	cmake --build $(BUILD)-tsan -j $(JOBS) --target qm_tsan_tests
	cd $(BUILD)-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -L tsan

bench: build
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && (cd $(BUILD) && ./$$(basename $$b)); done; true

clean:
	rm -rf $(BUILD) $(BUILD)-tsan
