# RideDeck: the commands a developer and CI use. The build tree is build/; the sanitizer and
# fuzz builds live beside it in build-asan/, build-tsan/ and build-fuzz/, the benchmarks in build-bench/.
BUILD      ?= build
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
# WERROR=ON turns compiler warnings into errors in the main tree (.ci/run sets it). The sanitizer
# trees keep warnings as warnings: GCC's flow analysis of instrumented code reports overlaps and
# bounds that cannot happen (-Wrestrict on a short std::string copy under ASan at -O2).
WERROR     ?= OFF
CTEST      := ctest --output-on-failure -j $(JOBS)
STAGES     := $(BUILD)/test-stages.txt

.PHONY: all deps configure build test test-main test-asan test-tsan test-fuzz run bench fuzz screens art clean

all: build

deps:
	@bash scripts/deps.sh

# Configured every time (quick when nothing changed), so that WERROR and CMAKE_ARGS take effect.
configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DRD_WERROR=$(WERROR) $(CMAKE_ARGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Every test: the suite, the suite again under ASan+UBSan, the suite again under TSan (all but the
# JVM tests, the bridge test and the host journey, whose JVM threads are not instrumented, and the
# power-loss test, which forks and replaces file calls), and each fuzz target for a short run.
# Each stage is announced and counted; a failing stage does not stop the next; the last line is
# "N passed, M failed".
test: deps
	@bash scripts/stages.sh begin $(STAGES)
	@bash scripts/stages.sh run $(STAGES) main "plain suite (build/)" $(MAKE) --no-print-directory test-main
	@bash scripts/stages.sh run $(STAGES) asan "ASan+UBSan suite (build-asan/)" $(MAKE) --no-print-directory test-asan
	@bash scripts/stages.sh run $(STAGES) tsan "TSan suite (build-tsan/)" $(MAKE) --no-print-directory test-tsan
	@bash scripts/stages.sh run $(STAGES) fuzz "fuzz smoke, 10 s a target (build-fuzz/)" $(MAKE) --no-print-directory test-fuzz
	@bash scripts/stages.sh end $(STAGES)

test-main: build
	$(CTEST) --test-dir $(BUILD)

test-asan: deps
	cmake -S . -B build-asan -G Ninja -DRD_ASAN=ON -DRD_BENCH=OFF -DRD_WERROR=OFF >/dev/null
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(CTEST) --test-dir build-asan

test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DRD_TSAN=ON -DRD_BENCH=OFF -DRD_DESKTOP=OFF -DRD_WERROR=OFF >/dev/null
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(CTEST) --test-dir build-tsan -E '^(jni_tests|jni_host_journey|reliability_power_loss_test)$$'

test-fuzz: deps
	@bash scripts/fuzz-smoke.sh 10

# Only the program and what it needs: no tests, no benchmarks.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target ridedeck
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
