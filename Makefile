# Entry points for people and CI. Every target installs what is missing first.
BUILD_DIR      ?= build
SANITIZE_DIR   ?= build-sanitize
FUZZ_DIR       ?= build-fuzz
PACKAGE_DIR    ?= build-package
WINDOWS_DIR    ?= build-windows
FUZZ_SECONDS   ?= 60
JOBS           ?= $(shell nproc)
CMAKE_FLAGS    ?=

.PHONY: bootstrap build test test-sanitize fuzz fuzz-build fuzz-replay run bench package clean \
        windows-deps windows test-windows dist

bootstrap:
	@./scripts/bootstrap

$(BUILD_DIR)/build.ninja: | bootstrap
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: bootstrap $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

$(SANITIZE_DIR)/build.ninja: | bootstrap
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DZEVE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)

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
# does.
$(PACKAGE_DIR)/build.ninja: | bootstrap
	cmake -S . -B $(PACKAGE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEVE_UPDATE_PUBLIC_KEY= $(CMAKE_FLAGS)

package: bootstrap $(PACKAGE_DIR)/build.ninja
	cmake --build $(PACKAGE_DIR) -j $(JOBS) --target deb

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

# Release archives and their SHA-256 sums (what the self-update checks).
dist: build windows
	./scripts/dist $(BUILD_DIR) $(WINDOWS_DIR)

run: build
	./scripts/run-local

bench: build
	./scripts/bench

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(PACKAGE_DIR) $(WINDOWS_DIR)
