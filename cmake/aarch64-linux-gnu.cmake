# Cross-compiling for 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu)
# against the arm64 libraries that scripts/arm64-deps unpacked into ZEVE_ARM64_SYSROOT. The C and
# C++ libraries' headers and start files come with the compiler, everything else from there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ZEVE_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ZEVE_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${ZEVE_CROSS_PREFIX}-g++)
set(CMAKE_AR ${ZEVE_CROSS_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZEVE_CROSS_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${ZEVE_CROSS_PREFIX}-strip CACHE FILEPATH "")

# Variables a try_compile must see as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEVE_ARM64_SYSROOT)
if(NOT ZEVE_ARM64_SYSROOT OR NOT EXISTS ${ZEVE_ARM64_SYSROOT}/.complete)
  message(FATAL_ERROR "ZEVE_ARM64_SYSROOT must name the sysroot scripts/arm64-deps made "
                      "(make arm64 sets it)")
endif()

# What the Debian package of this build is made with (packaging/build-deb.sh).
set(ZEVE_DEB_ARCH arm64)
set(ZEVE_TARGET_SYSROOT ${ZEVE_ARM64_SYSROOT})

set(CMAKE_FIND_ROOT_PATH ${ZEVE_ARM64_SYSROOT} /usr/${ZEVE_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The libraries' own dependencies (libcurl's, RocksDB's) are found in the sysroot at link time.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${ZEVE_ARM64_SYSROOT}/usr/lib/${ZEVE_CROSS_PREFIX}:${ZEVE_ARM64_SYSROOT}/lib/${ZEVE_CROSS_PREFIX}")

# Test programs run under qemu-user with the sysroot's libraries.
get_filename_component(ZEVE_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEVE_SOURCE_ROOT}/scripts/arm64-run)
