# make run: install what is missing, build the simulator edition and what it links, start it.
# make test: install what is missing, build everything, run every test.
FUZZ_SECONDS ?= 10
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run asan fuzz bench clean

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	cmake --preset default

build: configure
	cmake --build --preset default -j $(JOBS)

# After the run, how many tests were skipped and why (root-only set-ups, missing tools, ...).
test: build
	@status=0; ctest --preset default --output-junit $(CURDIR)/build/default/Testing/report.xml \
	    || status=$$?; bash tools/skip-summary.sh build/default/Testing/report.xml; exit $$status

# Only the program and its libraries, not every test and benchmark.
run: configure
	cmake --build --preset default -j $(JOBS) --target packet-command-sim
	./build/default/app/packet-command-sim

# The whole test suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	@status=0; ctest --preset asan --output-junit $(CURDIR)/build/asan/Testing/report.xml \
	    || status=$$?; bash tools/skip-summary.sh build/asan/Testing/report.xml; exit $$status

# Each libFuzzer target for FUZZ_SECONDS seconds.
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	bash tools/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)

bench: build
	@bash tools/install-deps.sh bench
	bash tools/run-bench.sh build/default

clean:
	rm -rf build
