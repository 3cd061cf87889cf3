# Entry points for people and CI. Every target installs what is missing first.
BUILD_DIR      ?= build
SANITIZE_DIR   ?= build-sanitize
FUZZ_DIR       ?= build-fuzz
PACKAGE_DIR    ?= build-package
WINDOWS_DIR    ?= build-windows
ARM64_DIR      ?= build-arm64
FUZZ_SECONDS   ?= 60
JOBS           ?= $(shell nproc)
CMAKE_FLAGS    ?=

.PHONY: bootstrap build test test-sanitize fuzz fuzz-build fuzz-replay run bench package clean \
        windows-deps windows test-windows arm64-deps arm64 test-arm64 package-arm64 dist

bootstrap:
	@./scripts/bootstrap

$(BUILD_DIR)/build.ninja: | bootstrap
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: bootstrap $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

$(SANITIZE_DIR)/build.ninja: | bootstrap
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DZEVE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DZEVE_BENCHMARKS=OFF $(CMAKE_FLAGS)

test-sanitize: bootstrap $(SANITIZE_DIR)/build.ninja
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets under fuzz/, built by clang with the sanitizers in their own directory.
$(FUZZ_DIR)/build.ninja: | bootstrap
	CC=clang-15 CXX=clang++-15 cmake -S . -B $(FUZZ_DIR) -G Ninja -DZEVE_FUZZ=ON $(CMAKE_FLAGS)

fuzz-build: bootstrap $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets

# Fuzzes each target for FUZZ_SECONDS (docs/fuzzing.md).
fuzz: fuzz-build
	./scripts/fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

# Runs each committed corpus input once, without fuzzing (what CI does).
fuzz-replay: fuzz-build
	cd $(FUZZ_DIR) && ctest --output-on-failure -R '^fuzz_replay_'

# The Debian package (zeve_<version>_<arch>.deb in PACKAGE_DIR), from a release build of its own
# that carries no release-signing key: a packaged node never updates itself, the package manager
# does. ARCH=arm64 makes the arm64 package instead (package-arm64).
$(PACKAGE_DIR)/build.ninja: | bootstrap
	cmake -S . -B $(PACKAGE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEVE_UPDATE_PUBLIC_KEY= $(CMAKE_FLAGS)

ifeq ($(ARCH),arm64)
package: package-arm64
else
package: bootstrap $(PACKAGE_DIR)/build.ninja
	cmake --build $(PACKAGE_DIR) -j $(JOBS) --target deb
endif

# 64-bit Windows, cross-built with MinGW-w64 against libraries built from Debian's sources
# (scripts/windows-deps, cached by version outside the clone), tested under Wine.
WINDOWS_PREFIX  = $(shell ./scripts/windows-deps --prefix)
WINDOWS_TOOLS   = devbackend bridge-sim
WINEPREFIX_TEST = $(abspath $(WINDOWS_DIR))/wine-prefix

windows-deps: bootstrap
	nice ./scripts/windows-deps

windows: windows-deps
	cmake -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DZEVE_WINDOWS_DEPS=$(WINDOWS_PREFIX) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_DIR) -j $(JOBS) --target zeve $(WINDOWS_TOOLS)

# The tests run under Wine, in a private network namespace where the machine allows one (the
# end-to-end tests use port 4000); tests are listed when CTest runs them, in there too.
test-windows: windows
	cmake --build $(WINDOWS_DIR) -j $(JOBS)
	WINEPREFIX=$(WINEPREFIX_TEST) ./scripts/wine-test $(WINDOWS_DIR) $(JOBS)

# 64-bit ARM Linux, cross-built with Debian's aarch64 cross compiler against Debian's arm64
# libraries (scripts/arm64-deps unpacks them into a sysroot cached by version outside the
# clone), tested under qemu-user.
ARM64_SYSROOT = $(shell ./scripts/arm64-deps --prefix)

arm64-deps: bootstrap
	./scripts/arm64-deps

arm64: arm64-deps
	cmake -S . -B $(ARM64_DIR) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DZEVE_ARM64_SYSROOT=$(ARM64_SYSROOT) -DCMAKE_BUILD_TYPE=Release -DZEVE_BENCHMARKS=OFF \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" $(CMAKE_FLAGS)
	nice cmake --build $(ARM64_DIR) -j $(JOBS)

# The tests under the emulator, in private user, mount and network namespaces where the machine
# allows them (scripts/arm64-test).
test-arm64: arm64
	./scripts/arm64-test $(ARM64_DIR) $(JOBS)

# The arm64 Debian package (zeve_<version>_arm64.deb in ARM64_DIR) of the arm64 build's node,
# with the same unit and scripts, checked by lintian (the package tests check it too).
package-arm64: arm64
	cmake --build $(ARM64_DIR) --target deb | tee $(ARM64_DIR)/deb.txt
	lintian --fail-on error $$(tail -n1 $(ARM64_DIR)/deb.txt)

# Release archives and their SHA-256 sums (what the self-update checks).
dist: build windows arm64
	./scripts/dist $(BUILD_DIR) $(WINDOWS_DIR) $(ARM64_DIR)

run: build
	./scripts/run-local

bench: build
	./scripts/bench

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(PACKAGE_DIR) $(WINDOWS_DIR) $(ARM64_DIR)
