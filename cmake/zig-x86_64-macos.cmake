# Builds for Intel Macs on Linux with Zig's clang, which carries the macOS SDK's C headers,
# stubs of libSystem to link against, and LLVM's C++ library built for the target:
#   cmake -S . -B build-macos -G Ninja --toolchain "$PWD/cmake/zig-x86_64-macos.cmake" \
#     -DZIG="$(tools/fetch-zig build-zig)"
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZIG "" CACHE FILEPATH "The zig compiler (tools/fetch-zig prints where it put one)")
if(NOT ZIG)
  message(FATAL_ERROR "ZIG names no compiler: configure with -DZIG=\"$(tools/fetch-zig build-zig)\"")
endif()
if(NOT CMAKE_OSX_DEPLOYMENT_TARGET)
  message(FATAL_ERROR "Set CMAKE_OSX_DEPLOYMENT_TARGET to the oldest macOS to run on")
endif()
# Checks that compile test programs run this file again, in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZIG)

set(CMAKE_C_COMPILER "${ZIG}" cc)
set(CMAKE_CXX_COMPILER "${ZIG}" c++)
# Zig reads the oldest macOS to run on from the target alone, and ignores the
# -mmacosx-version-min that CMake adds.
set(CMAKE_C_COMPILER_TARGET "x86_64-macos.${CMAKE_OSX_DEPLOYMENT_TARGET}")
set(CMAKE_CXX_COMPILER_TARGET "${CMAKE_C_COMPILER_TARGET}")
# Rules that replace CMake's own for the compiler, read after them.
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/zig-x86_64-macos-rules.cmake")
# CMake wants Apple's tool for rewriting library paths at install; LLVM's does the same
# and Debian keeps it in /usr/lib/llvm-N/bin.
file(GLOB llvm_dirs /usr/lib/llvm-*/bin)
find_program(CMAKE_INSTALL_NAME_TOOL NAMES install_name_tool llvm-install-name-tool HINTS ${llvm_dirs} REQUIRED)

# Libraries and packages are the target's, never this machine's: they are looked for
# beside libSystem's stubs and under the roots a consumer adds (-DCMAKE_FIND_ROOT_PATH=...).
get_filename_component(zig_dir "${ZIG}" DIRECTORY)
list(APPEND CMAKE_FIND_ROOT_PATH "${zig_dir}/lib/libc/darwin")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
