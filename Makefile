# Thin wrapper over CMake presets; see README.md.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
# The Debian packages each target needs, checked (and installed as root) first:
# see scripts/preparation.sh. Prerequisites inherit the wider set.
PREPARATION = construction
test test-asan drill memcheck bench bench-html: PREPARATION = tests
fuzz: PREPARATION = fuzz

.PHONY: all build release run test test-asan install clean bench bench-outil bench-doublons bench-fusion bench-historique bench-longue bench-html fuzz drill memcheck

all: build

build:
	@scripts/preparation.sh $(PREPARATION)
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

release:
	@scripts/preparation.sh $(PREPARATION)
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# Only the program and what it links: not the tool, the tests or the benchmarks.
run:
	@scripts/preparation.sh $(PREPARATION)
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target citations
	./build/release/citations

test: build
	ctest --preset debug

test-asan:
	@scripts/preparation.sh $(PREPARATION)
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# Only what is installed: the two programs and the completions they write
# (the manual pages are sources), in a build without tests or benchmarks.
install:
	@scripts/preparation.sh $(PREPARATION)
	cmake --preset installation >/dev/null
	cmake --build --preset installation -j $(JOBS) --target citations citations-outil completions
	DESTDIR="$(DESTDIR)" cmake --install build/installation --prefix "$(PREFIX)"

clean:
	rm -rf build

.PHONY: package
package: release
	cd build/release && cpack -G DEB -B "$(CURDIR)/build/package"
	@ls build/package/*.deb

# Benchmarks: the Google Benchmark cases, then the whole program against
# cat + cp + sync on generated collections (see bench/compare.sh).
BENCH_DIR ?= build/bench-data
bench: release
	@for b in build/release/bench/*_bench; do [ -x "$$b" ] && "$$b" || exit 1; done
	bench/compare.sh build/release "$(BENCH_DIR)"

# citations-outil against fortune, grep -ic and cat (see bench/outil_compare.sh).
bench-outil: release
	bench/outil_compare.sh build/release "$(BENCH_DIR)"

# doublons on 1,000,000 quotations, distinct and 200 copies each (see bench/doublons_compare.sh).
bench-doublons: release
	bench/doublons_compare.sh build/release "$(BENCH_DIR)" $(EARLIER)

# The html page of 100,000 quotations: the export, then the page in chromium
# (see bench/page_html.py).
bench-html: release
	bench/page_html.py build/release "$(BENCH_DIR)"

# fusionner against cat of its three files (see bench/fusion_compare.sh).
bench-fusion: release
	bench/fusion_compare.sh build/release "$(BENCH_DIR)"

bench-historique: release
	bench/historique_compare.sh build/release "$(BENCH_DIR)"

# One entry of 512 MiB in each import format (see bench/longue_compare.sh).
bench-longue: release
	bench/longue_compare.sh build/release "$(BENCH_DIR)"

# Each fuzz target for FUZZ_SECONDS seconds; fails on the first finding.
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/preparation.sh $(PREPARATION)
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	fuzz/run.sh $(FUZZ_SECONDS)

# The monkey test on a pseudo-terminal with any seed: make drill SEED=1234
SEED ?= 20240517
drill: build
	CITATIONS_DRILL_SEED=$(SEED) build/debug/tests/drill_test

# A scripted session under valgrind's memcheck: no error, no leak.
memcheck: build
	build/debug/tests/memcheck_test
