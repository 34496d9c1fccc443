# Builds for Linux with Zig's clang against an older glibc than this machine's, so that
# the programs start on the systems people run; Zig carries stubs of each glibc version
# and LLVM's C++ library, which it links in statically:
#   cmake -S . -B build-linux -G Ninja --toolchain "$PWD/cmake/zig-linux-gnu.cmake" \
#     -DZIG="$(tools/fetch-zig build-zig)" -DZIG_LINUX_ARCH=aarch64 -DZIG_GLIBC=2.28
set(ZIG "" CACHE FILEPATH "The zig compiler (tools/fetch-zig prints where it put one)")
set(ZIG_LINUX_ARCH "x86_64" CACHE STRING "The processor to build for: x86_64 or aarch64")
set(ZIG_GLIBC "" CACHE STRING "The oldest glibc to run on, e.g. 2.28")
if(NOT ZIG)
  message(FATAL_ERROR "ZIG names no compiler: configure with -DZIG=\"$(tools/fetch-zig build-zig)\"")
endif()
if(NOT ZIG_GLIBC)
  message(FATAL_ERROR "Set ZIG_GLIBC to the oldest glibc to run on")
endif()
# Checks that compile test programs run this file again, in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZIG ZIG_LINUX_ARCH ZIG_GLIBC)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR "${ZIG_LINUX_ARCH}")
set(CMAKE_C_COMPILER "${ZIG}" cc)
set(CMAKE_CXX_COMPILER "${ZIG}" c++)
set(CMAKE_C_COMPILER_TARGET "${ZIG_LINUX_ARCH}-linux-gnu.${ZIG_GLIBC}")
set(CMAKE_CXX_COMPILER_TARGET "${CMAKE_C_COMPILER_TARGET}")
# The archiver is a subcommand of zig, as for the build for macOS.
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/zig-linux-gnu-rules.cmake")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
