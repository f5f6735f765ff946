# Set-up, build and test from a fresh clone: `make run` and `make test`
# install whatever they need (the venv, Python packages, Debian packages).

SHELL := /bin/bash
.SHELLFLAGS := -eu -o pipefail -c
.DEFAULT_GOAL := help

VENV      := .venv
PY        := $(VENV)/bin/python
PIP       := $(PY) -m pip --disable-pip-version-check -q
CMAKE     := $(VENV)/bin/cmake
NINJA     := $(VENV)/bin/ninja
DATA_DIR  ?= $(abspath ../shared/data)
JOBS      ?= $(shell nproc)
CMAKE_GEN := -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(NINJA)) -DQUARVO_DATA_DIR=$(DATA_DIR)

# Tools the build and the tests need inside the venv.
DEV_REQS := "pybind11>=3.0.2,<4" "scikit-build-core>=0.10" cmake ninja "pytest>=8" "mypy>=1.11"

.PHONY: help run test venv debian-deps core core-asan test-core test-core-asan \
        module test-python clean

help:
	@echo "make run   - build and run quarvo on the example file"
	@echo "make test  - install what is missing, build, run every test"

# ---------------------------------------------------------------- set-up

$(VENV)/.stamp: pyproject.toml scripts/find-python.sh
	@py=$$(scripts/find-python.sh); echo "using $$py"; \
	  [ -x $(PY) ] || "$$py" -m venv $(VENV)
	$(PIP) install --upgrade pip
	$(PIP) install $(DEV_REQS)
	touch $@

venv: $(VENV)/.stamp

# GoogleTest from Debian when CMake cannot find it.
debian-deps:
	@if [ ! -f /usr/include/gtest/gtest.h ]; then \
	  echo "installing libgtest-dev"; \
	  if [ "$$(id -u)" != 0 ]; then echo "need root to apt-get install libgtest-dev" >&2; exit 1; fi; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get update -qq && apt-get install -y -qq libgtest-dev >/dev/null; \
	fi

# ---------------------------------------------------------------- builds

core: venv debian-deps
	$(CMAKE) -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	$(CMAKE) --build build -j $(JOBS)

core-asan: venv debian-deps
	$(CMAKE) -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUARVO_SANITIZE=ON -DQUARVO_BUILD_TOOLS=OFF >/dev/null
	$(CMAKE) --build build-asan -j $(JOBS)

module: venv
	$(PIP) install --no-build-isolation .

# ---------------------------------------------------------------- tests

test-core: core
	cd build && ctest --output-on-failure -j $(JOBS)

test-core-asan: core-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# pytest exits 5 when it collects nothing; that is a failure here, loudly.
test-python: module
	QUARVO_DATA_DIR=$(DATA_DIR) $(PY) -m pytest -q tests/python; rc=$$?; \
	  if [ $$rc = 5 ]; then echo "pytest collected no tests" >&2; fi; exit $$rc

test: test-core test-core-asan test-python

# ---------------------------------------------------------------- main job

# The `quarvo` command on the examples: a check, values read by JSON Pointer,
# then the broken file, whose report and exit status 1 are the expected result.
QUARVO := $(VENV)/bin/quarvo

run: module
	$(QUARVO) -v examples/example.json
	$(QUARVO) examples/example.json -p /maintainers/1/name -p /release
	@echo "$(QUARVO) examples/broken.json   # broken on purpose: exit status 1 expected"
	@status=0; $(QUARVO) examples/broken.json || status=$$?; \
	  if [ $$status != 1 ]; then echo "expected exit status 1, got $$status" >&2; exit 1; fi

clean:
	rm -rf build build-asan dist *.egg-info

# ---------------------------------------------------------------- benchmarks
# `make bench`: the C++ benchmark (quarvo's scan, build and parse against
# simdjson and RapidJSON), then the Python harness against orjson, json,
# msgspec, ujson and pysimdjson on the corpora and on generated 1/10/100 MB
# documents, then peak memory per library on the 100 MB one. The peers are
# installed into the venv here only, never for the tests. Generated inputs
# and results go to bench/generated and bench/results (not committed).

BENCH_PEERS := orjson ujson msgspec pysimdjson
BENCH_DEBS  := libbenchmark-dev libsimdjson-dev rapidjson-dev

.PHONY: bench bench-deps bench-core bench-python

bench-deps: venv
	@missing=""; for p in $(BENCH_DEBS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing$$missing"; \
	  if [ "$$(id -u)" != 0 ]; then echo "need root to apt-get install$$missing" >&2; exit 1; fi; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get update -qq && apt-get install -y -qq $$missing >/dev/null; \
	fi
	$(PIP) install $(BENCH_PEERS)

bench-core: bench-deps
	$(CMAKE) -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DQUARVO_BUILD_BENCH=ON -DQUARVO_BUILD_TESTS=OFF -DQUARVO_BUILD_TOOLS=OFF >/dev/null
	$(CMAKE) --build build-bench -j $(JOBS) --target quarvo_bench
	QUARVO_DATA_DIR=$(DATA_DIR) ./build-bench/bench/quarvo_bench --benchmark_min_time=0.5

bench-python: bench-deps module
	$(PY) bench/gen_mixed.py bench/generated
	QUARVO_DATA_DIR=$(DATA_DIR) $(PY) bench/bench.py --markdown bench/results/summary.md
	$(PY) bench/mem_peak.py bench/generated/mixed_100mb.json

bench: bench-core bench-python
