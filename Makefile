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
	@if [ -x $(BUILD)/quillmoor-gl ]; then cd $(BUILD) && ./quillmoor-gl; \
	else echo "quillmoor-gl is not built yet: the program roots are still missing"; fi

run-x11: build
	@if [ -x $(BUILD)/quillmoor-x11 ]; then cd $(BUILD) && ./quillmoor-x11; \
	else echo "quillmoor-x11 is not built yet: the program roots are still missing"; fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The threaded tests (ctest label tsan) under ThreadSanitizer, in a build of their own.
TSAN_TARGETS = test_render test_world test_frame
tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_TSAN=ON
	cmake --build $(BUILD)-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(BUILD)-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -L tsan

bench: build
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && (cd $(BUILD) && ./$$(basename $$b)); done; true

clean:
	rm -rf $(BUILD) $(BUILD)-tsan
