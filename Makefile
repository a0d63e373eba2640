# Front door: `make run` and `make test` set the machine up, build, and run.
SHELL := /bin/bash
BUILD ?= build
FUZZ_SECONDS ?= 600
PY := .venv/bin/python
export PYTHONDONTWRITEBYTECODE := 1

.PHONY: setup build run test clean mutants sanitize valgrind fuzz

setup:
	@tools/setup.sh

$(BUILD)/build.ninja: CMakeLists.txt | setup
	@PATH="$(CURDIR)/.venv/bin:$$PATH" cmake -S . -B $(BUILD) -G Ninja -DPython_EXECUTABLE=$(CURDIR)/$(PY) $(CMAKE_ARGS) >/dev/null

build: setup $(BUILD)/build.ninja
	@PATH="$(CURDIR)/.venv/bin:$$PATH" cmake --build $(BUILD)

run: build
	@PYTHONPATH=$(BUILD)/python:tools $(PY) tools/run_routines.py

test: build
	@cd pytests && PYTHONPATH=../$(BUILD)/python ../$(PY) -m pytest -q $(PYTEST_ARGS)

# Builds the core once per deliberate fault in mutants/faults.jsonl (in build-mutants), runs the routines
# named for each fault and a subset of pytests/ against it, and prints which caught it; the extensions
# come from $(BUILD).
mutants: build
	@$(PY) tools/mutants.py --build $(BUILD) $(MUTANTS_ARGS)

# The whole suite with AddressSanitizer and UndefinedBehaviorSanitizer (build folder build-sanitize).
sanitize: setup
	@tools/sanitize.sh build-sanitize $(PYTEST_ARGS)

# Every routine once under valgrind's memcheck, with the extensions of $(BUILD).
valgrind: build
	@tools/valgrind.sh $(BUILD) $(VALGRIND_ARGS)

# libFuzzer on io::read for FUZZ_SECONDS (default 600); seeds are written with $(BUILD)'s extensions.
fuzz: build
	@FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run.sh $(BUILD)

# Benchmarks (bench/): a timed clean build in build-bench-build (ccache off) and one-file rebuilds,
# then the core against numpy, h5py and plain Python; prints the table and writes bench/results/.
.PHONY: bench
bench: setup
	@$(PY) bench/run.py $(BENCH_ARGS)

clean:
	rm -rf $(BUILD)
