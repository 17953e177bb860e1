# Thin wrapper over CMake presets; see README.md.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)

.PHONY: all build release run test test-asan install clean

all: build

build:
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

release:
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

run: release
	./build/release/citations

test: build
	ctest --preset debug

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

install: release
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

clean:
	rm -rf build

.PHONY: package
package: release
	cd build/release && cpack -G DEB -B "$(CURDIR)/build/package"
	@ls build/package/*.deb
