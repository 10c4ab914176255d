# make demo: the simulator's tour and its storyboard.   make test: build and run every test.
# make stress: the long crash-consistency and notification runs.   make fuzz: the fuzz targets.
# make bench: the benchmarks against their floors (docs/PERFORMANCE.md).
# The build's own output only: no directory chatter from the make that cmake runs.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo clean stress fuzz bench

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

# The browser tests need Chromium and their npm packages as well.
test: build
	@scripts/install-deps.sh browser
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The tour, and its storyboard: every step's phone drawn, in one HTML file. The path is made by the
# shell, quoted: make's own path functions split a folder name at its spaces.
demo: build
	@"$(BUILD)/orvessa-sim" demo --html "$$(realpath -m -- "$(BUILD)")/tour.html"

clean:
	rm -rf $(BUILD)

# At least 10,000 killed-writer rewrites with 100,000 checked reads, then 10,000 write-then-post
# cycles and bursts of posts from several processes, then 10,000 settings-pane writes while the
# home screen and the switch write the same file and lock holders are killed (docs/RELIABILITY.md).
stress: build
	@$(BUILD)/orvessa-stress writers --writers 4 --readers 2 --rewrites 10000 --reads 100000
	@$(BUILD)/orvessa-stress notify --cycles 10000 --rounds 50 --posters 4 --posts 1000 --observers 4
	@$(BUILD)/orvessa-stress concurrent-writers --keys 10000

# Each fuzz target for FUZZ_SECONDS, with clang, AddressSanitizer and UBSan, in its own build folder.
FUZZ_SECONDS ?= 300
FUZZ_BUILD ?= $(BUILD)/fuzz
fuzz:
	@scripts/install-deps.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DORVESSA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz-targets
	@reliability/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The benchmarks, in a Release build folder of their own (-g for the profiles; -Wno-restrict for
# GCC 12's false alarms on "literal" + std::string at -O3). Writes $(BENCH_OUT)/results.json and
# prints a table; BENCH_ARGS=--quick runs fewer repetitions.
BENCH_BUILD ?= $(BUILD)/release
BENCH_OUT ?= $(BUILD)/bench
BENCH_ARGS ?=
bench:
	@scripts/install-deps.sh bench
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DORVESSA_BENCHMARKS=ON \
		"-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g -Wno-restrict" >/dev/null
	@cmake --build $(BENCH_BUILD) -j$(JOBS) --target bench-programs
	@python3 bench/run.py --build $(BENCH_BUILD) --out $(BENCH_OUT) $(BENCH_ARGS)
