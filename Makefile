# make run: install what is missing, build, start the simulator edition.
# make test: install what is missing, build, run every test.
FUZZ_SECONDS ?= 10
JOBS ?= $(shell nproc)

.PHONY: all deps build test run asan fuzz bench clean

all: build

deps:
	@bash tools/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default

run: build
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
