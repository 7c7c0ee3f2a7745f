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

test: build
	ctest --preset default

# Only the program and its libraries, not every test and benchmark.
run: configure
	cmake --build --preset default -j $(JOBS) --target packet-command-sim
	./build/default/app/packet-command-sim

# The whole test suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# Each libFuzzer target for FUZZ_SECONDS seconds.
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	bash tools/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)

bench: build
	bash tools/run-bench.sh build/default

clean:
	rm -rf build
