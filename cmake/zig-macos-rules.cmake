# Read after CMake's own rules for the compiler, through zig-macos.cmake.
foreach(lang IN ITEMS C CXX)
  # Zig's linker refuses -v, which CMake passes it while learning about the compiler.
  set(CMAKE_${lang}_VERBOSE_FLAG "-v")
  # The archiver is a subcommand of zig, and so cannot be CMAKE_AR.
  set(CMAKE_${lang}_ARCHIVE_CREATE "\"${ZIG}\" ar qc <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "\"${ZIG}\" ar q <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "\"${ZIG}\" ranlib <TARGET>")
  # CMake sets Darwin's rpath flag only when it runs on a macOS recent enough; a program
  # that links the shared library finds it through its rpath.
  set(CMAKE_SHARED_LIBRARY_RUNTIME_${lang}_FLAG "-Wl,-rpath,")
endforeach()
# Zig's linker takes no list of the names a shared library exports, and so exports every
# visible one, LLVM's C++ library's too; LLVM's own linker takes the list.
# This file is read once for each language a project enables.
if(NOT CMAKE_CXX_CREATE_SHARED_LIBRARY MATCHES "zig-macos-link-dylib")
  set(CMAKE_CXX_CREATE_SHARED_LIBRARY "\"${CMAKE_CURRENT_LIST_DIR}/zig-macos-link-dylib\" \"${ZIG_MACOS_LD64}\" \
    \"${ZIG_MACOS_LIBSYSTEM}\" ${ZIG_MACOS_ARCH} ${CMAKE_OSX_DEPLOYMENT_TARGET} ${CMAKE_CXX_CREATE_SHARED_LIBRARY}")
endif()
# A shared library's VERSION and SOVERSION become its current and compatibility versions.
set(CMAKE_CXX_OSX_CURRENT_VERSION_FLAG "-current_version ")
set(CMAKE_CXX_OSX_COMPATIBILITY_VERSION_FLAG "-compatibility_version ")
