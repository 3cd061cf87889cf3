# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which has
# std::thread). ZEVE_WINDOWS_DEPS, when set, is the prefix scripts/windows-deps built the
# libraries into; it is searched before the compiler's own sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEVE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEVE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEVE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEVE_MINGW_PREFIX}-windres)
set(CMAKE_AR ${ZEVE_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZEVE_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# Variables a try_compile must see as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEVE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH ${ZEVE_WINDOWS_DEPS} /usr/${ZEVE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
