# The libraries of the 64-bit Windows build, cross-built by scripts/windows-deps into
# ZEVE_WINDOWS_DEPS and linked statically, so the node ships as one .exe. Defines the same
# targets the Linux build gets from Debian's packages, so the rest of the build is shared.
if(NOT ZEVE_WINDOWS_DEPS OR NOT EXISTS ${ZEVE_WINDOWS_DEPS}/.complete)
  message(FATAL_ERROR "ZEVE_WINDOWS_DEPS must name the prefix scripts/windows-deps built "
                      "(make windows sets it)")
endif()
set(deps ${ZEVE_WINDOWS_DEPS})

# Windows 10 and later; a console program that speaks UTF-8 through the narrow API.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# Beast's and Asio's templates make more sections than the default object format holds.
add_compile_options(-Wa,-mbig-obj)
# libstdc++, libgcc and winpthread inside the executable: nothing to ship beside it.
add_link_options(-static -static-libgcc -static-libstdc++)

find_package(Threads REQUIRED)

# Boost's header-only parts; Boost.JSON and Boost.URL are compiled into the program by
# src/util/boost_sources_windows.cpp, so their targets only carry the headers here.
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers INTERFACE ${deps}/include)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
foreach(part json url)
  add_library(Boost::${part} INTERFACE IMPORTED)
  target_link_libraries(Boost::${part} INTERFACE Boost::headers)
endforeach()

set(OPENSSL_ROOT_DIR ${deps})
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 crypt32 bcrypt user32 advapi32)

find_package(CURL CONFIG REQUIRED)
find_package(yaml-cpp CONFIG REQUIRED)
find_package(GTest CONFIG REQUIRED)

add_library(RocksDB::rocksdb STATIC IMPORTED)
set_target_properties(RocksDB::rocksdb PROPERTIES
  IMPORTED_LOCATION ${deps}/lib/librocksdb.a
  INTERFACE_INCLUDE_DIRECTORIES ${deps}/include)
target_link_libraries(RocksDB::rocksdb INTERFACE ${deps}/lib/liblz4.a shlwapi rpcrt4 Threads::Threads)

# Test executables run under Wine (scripts/wine-run keeps one prepared prefix and server).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run)
unset(deps)

# Tests are listed when CTest runs them rather than at build time, so that Wine only ever runs
# inside the private network namespace make test-windows sets up (where the machine allows one).
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The tests' few POSIX C calls (mkdtemp, setenv), given to every test source.
set(ZEVE_TEST_PLATFORM_OPTIONS -include ${CMAKE_SOURCE_DIR}/tests/support/posix_compat_windows.hpp)

# Test sources left out of the Windows build: each drives a Linux-only facility itself (POSIX
# sockets, waitpid, /proc), listed with its reason in README's Windows section.
set(ZEVE_TESTS_NOT_ON_THIS_PLATFORM
  ${CMAKE_SOURCE_DIR}/tests/cli/process_support_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/net/client_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/net/hostile_client_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/net/net_test_support.cpp
  ${CMAKE_SOURCE_DIR}/tests/net/request_metrics_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/net/server_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/autoupdate/transport_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/autoupdate/install_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/autoupdate/update_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/self_update_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/operator_tools_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/status/server_page_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/status/devtools.cpp
  ${CMAKE_SOURCE_DIR}/tests/packaging/package_test.cpp)
