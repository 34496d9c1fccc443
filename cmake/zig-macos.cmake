# Builds for Macs on Linux with Zig's clang, which carries the macOS SDK's C headers,
# stubs of libSystem to link against, and LLVM's C++ library built for the target:
#   cmake -S . -B build-macos -G Ninja --toolchain "$PWD/cmake/zig-macos.cmake" \
#     -DZIG="$(tools/fetch-zig build-zig)" [-DZIG_MACOS_ARCH=arm64]
# One architecture a build; tools/release joins the two into universal files.
set(CMAKE_SYSTEM_NAME Darwin)
set(ZIG_MACOS_ARCH x86_64 CACHE STRING "The Mac's architecture, as Apple names it: x86_64 or arm64")
# Pairs of the name Apple gives an architecture and the one Zig gives it.
set(zig_macos_cpus x86_64 x86_64 arm64 aarch64)
list(FIND zig_macos_cpus "${ZIG_MACOS_ARCH}" zig_macos_index)
math(EXPR zig_macos_odd "${zig_macos_index} % 2")
if(zig_macos_index EQUAL -1 OR zig_macos_odd)
  message(FATAL_ERROR "ZIG_MACOS_ARCH is \"${ZIG_MACOS_ARCH}\": x86_64 or arm64")
endif()
math(EXPR zig_macos_index "${zig_macos_index} + 1")
list(GET zig_macos_cpus ${zig_macos_index} zig_macos_cpu)
set(CMAKE_SYSTEM_PROCESSOR ${ZIG_MACOS_ARCH})
# Otherwise CMake passes -arch for this machine's processor.
set(CMAKE_OSX_ARCHITECTURES ${ZIG_MACOS_ARCH} CACHE STRING "" FORCE)

set(ZIG "" CACHE FILEPATH "The zig compiler (tools/fetch-zig prints where it put one)")
if(NOT ZIG)
  message(FATAL_ERROR "ZIG names no compiler: configure with -DZIG=\"$(tools/fetch-zig build-zig)\"")
endif()
if(NOT CMAKE_OSX_DEPLOYMENT_TARGET)
  message(FATAL_ERROR "Set CMAKE_OSX_DEPLOYMENT_TARGET to the oldest macOS to run on")
endif()
# Checks that compile test programs run this file again, in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZIG ZIG_MACOS_ARCH)

set(CMAKE_C_COMPILER "${ZIG}" cc)
set(CMAKE_CXX_COMPILER "${ZIG}" c++)
# Zig reads the oldest macOS to run on from the target alone, and ignores the
# -mmacosx-version-min that CMake adds.
set(CMAKE_C_COMPILER_TARGET "${zig_macos_cpu}-macos.${CMAKE_OSX_DEPLOYMENT_TARGET}")
set(CMAKE_CXX_COMPILER_TARGET "${CMAKE_C_COMPILER_TARGET}")
# Rules that replace CMake's own for the compiler, read after them.
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/zig-macos-rules.cmake")
# CMake wants Apple's tool for rewriting library paths at install; LLVM's does the same
# and Debian keeps it in /usr/lib/llvm-N/bin.
file(GLOB llvm_dirs /usr/lib/llvm-*/bin)
find_program(CMAKE_INSTALL_NAME_TOOL NAMES install_name_tool llvm-install-name-tool HINTS ${llvm_dirs} REQUIRED)
# Shared libraries are linked with LLVM's linker (see zig-macos-rules.cmake), against the
# stub of the libSystem of the oldest macOS to run on.
find_program(ZIG_MACOS_LD64 NAMES ld64.lld ld64.lld-14 HINTS ${llvm_dirs} REQUIRED)

# Libraries and packages are the target's, never this machine's: they are looked for
# beside libSystem's stubs and under the roots a consumer adds (-DCMAKE_FIND_ROOT_PATH=...).
get_filename_component(zig_dir "${ZIG}" DIRECTORY)
list(APPEND CMAKE_FIND_ROOT_PATH "${zig_dir}/lib/libc/darwin")
string(REGEX REPLACE "\\..*" "" zig_macos_major "${CMAKE_OSX_DEPLOYMENT_TARGET}")
set(ZIG_MACOS_LIBSYSTEM "${zig_dir}/lib/libc/darwin/libSystem.${zig_macos_major}.tbd")
if(NOT EXISTS "${ZIG_MACOS_LIBSYSTEM}")
  message(FATAL_ERROR "Zig has no stub of libSystem for macOS ${zig_macos_major}: ${ZIG_MACOS_LIBSYSTEM}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
