# Entry points for a fresh Debian 12 machine. Each target does its own set-up.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVR_WERROR=ON
CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --timeout 600

.PHONY: deps deps-run build build-tool run test build-sanitize test-sanitize build-tsan test-tsan fuzz format format-check clean

deps:
	./scripts/install-deps.sh

# Only what building and running the tool needs.
deps-run:
	./scripts/install-deps.sh run

build: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

# Kavorin Tool and its start-up content in build/run; nothing else.
build-tool: deps-run
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target kavorin-tool kavorin_content

# Kavorin Tool in its run folder, with the start-up content the build made there; the
# tests and benchmarks are not built for it (make test builds them).
# Arguments go to the tool: make run ARGS=/sw (software device), ARGS="/full ship.vxo".
ARGS ?=
run: build-tool
	cd build/run && ../kavorin-tool $(ARGS)

# Builds everything, checks the house style and runs every test.
test: build format-check
	ctest --test-dir build $(CTEST_FLAGS)

# Formats every source with the committed .clang-format; format-check only checks.
format: deps
	./scripts/format.sh

format-check: deps
	./scripts/format.sh --check

build-sanitize: deps
	cmake -S . -B build-sanitize $(CMAKE_FLAGS) -DKVR_SANITIZE=ON -DKVR_BUILD_BENCH=OFF
	cmake --build build-sanitize -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: build-sanitize
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-sanitize $(CTEST_FLAGS)

# The tests of what threads share, under ThreadSanitizer: the rasterizer's queue, worker pool and
# tiles, and the DirectDraw and Direct3D layers, workspaces and DirectX 7 device that drive them.
TSAN_TESTS = test_d3d test_ddraw test_dx7 test_workspace
build-tsan: deps
	cmake -S . -B build-tsan $(CMAKE_FLAGS) -DKVR_TSAN=ON -DKVR_BUILD_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build-tsan $(CTEST_FLAGS) -E _NOT_BUILT

# Short, bounded libFuzzer runs (clang) of the object-file reader, of read-write-read-write
# of object files, of the Targa loader, of the text-file parser, of sprite tables, of
# sequences of engine calls and of the tool driven through its window: of FUZZ_SECONDS the
# tool takes a fifth (30 s) and the five file targets share what is left of two thirds
# (14 s each); the sequences take FUZZ_SECONDS and two fifths more (210 s), about half of it
# replaying their seeds and kept corpus.
FUZZ_SECONDS ?= 150
fuzz: deps
	./scripts/fuzz-all.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-sanitize build-tsan build-fuzz
