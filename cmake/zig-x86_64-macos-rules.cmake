# Read after CMake's own rules for the compiler, through zig-x86_64-macos.cmake.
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
