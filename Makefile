# RideDeck: the commands a developer and CI use. The build tree is build/; the sanitizer and
# fuzz builds live beside it in build-asan/, build-tsan/ and build-fuzz/, the benchmarks in build-bench/.
BUILD      ?= build
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
CTEST      := ctest --output-on-failure -j $(JOBS)

.PHONY: all deps configure build test test-main test-asan test-tsan test-fuzz run bench fuzz screens art clean

all: build

deps:
	@bash scripts/deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Every test: the suite, the suite again under ASan+UBSan, the suite again under TSan (all but the
# JVM test, whose JVM threads are not instrumented, and the power-loss test, which forks and
# replaces file calls), and each fuzz target for a short run.
test: test-main test-asan test-tsan test-fuzz

test-main: build
	$(CTEST) --test-dir $(BUILD)

test-asan: deps
	cmake -S . -B build-asan -G Ninja -DRD_ASAN=ON -DRD_BENCH=OFF >/dev/null
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(CTEST) --test-dir build-asan

test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DRD_TSAN=ON -DRD_BENCH=OFF -DRD_DESKTOP=OFF >/dev/null
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(CTEST) --test-dir build-tsan -E '^(jni_tests|reliability_power_loss_test)$$'

test-fuzz: deps
	@bash scripts/fuzz-smoke.sh 10

run: build
	@bash scripts/run.sh $(BUILD)

# Benchmarks run from an optimised tree of their own, so their figures are those of a release build.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DRD_BENCH=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target benchmarks
	@bash scripts/bench.sh $(BENCH_BUILD)

fuzz: deps
	@bash scripts/fuzz.sh 60

screens: build
	@bash scripts/screens.sh $(BUILD)

# Renders the SVG art of res/art/ to the committed PNGs under res/ (rsvg-convert, from deps).
art: deps
	@bash scripts/art.sh

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) build-asan build-tsan build-fuzz
