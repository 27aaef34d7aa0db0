# Thin wrapper round CMake: `make`, `make test`, `make static`, `make image`, `make install`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=
CMAKE_FLAGS ?=

.PHONY: all build run test static static-glibc image mips install bench sizes sizes-arith clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS)

# The main job: the shell, with every applet link first on PATH.
run: build
	PATH="$(CURDIR)/build/bin:$$PATH" build/bin/sh

# The device build: fully static and stripped, on musl, without the C++
# runtime (cmake/musl-x86_64.cmake).
static:
	cmake -S . -B build-static -DCMAKE_TOOLCHAIN_FILE=cmake/musl-x86_64.cmake -DVARNELT_STATIC=ON -DVARNELT_UNIT_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-static -j $(JOBS)

# The device's initramfs: the static binary, its links and image/etc, with
# the modules image/etc/modules names, from Debian's kernel (tests/vm/fetch-kernel).
image: static
	image/make-image build-static/varnelt build-static/image.cpio

# The same on the host's glibc, for comparison.
static-glibc:
	cmake -S . -B build-static-glibc -DVARNELT_STATIC=ON -DVARNELT_UNIT_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-static-glibc -j $(JOBS)

# The device stand-in: 32-bit big-endian, static, cross-compiled.
mips:
	cmake -S . -B build-mips -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake -DVARNELT_STATIC=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-mips -j $(JOBS)

install: build
	DESTDIR=$(DESTDIR) cmake --install build --prefix $(PREFIX)

test:
	tests/run-all

bench: build
	bench/run

# Stripped sizes and the size table by subsystem of the three builds.
sizes: build static mips
	/usr/bin/python3 bench/sizes.py build build-static build-mips

# What arithmetic expansion (a build option) adds to the device build.
sizes-arith: static
	cmake -S . -B build-static-arith -DCMAKE_TOOLCHAIN_FILE=cmake/musl-x86_64.cmake -DVARNELT_STATIC=ON -DVARNELT_UNIT_TESTS=OFF -DVARNELT_SHELL_ARITH=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-static-arith -j $(JOBS)
	/usr/bin/python3 bench/sizes.py build-static build-static-arith

clean:
	rm -rf build build-static build-static-glibc build-asan build-mips build-fuzz build-results \
		build-arith build-static-arith
