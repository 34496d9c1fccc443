# Read after CMake's own rules for the compiler, through zig-linux-gnu.cmake.
foreach(lang IN ITEMS C CXX)
  # The archiver is a subcommand of zig, and so cannot be CMAKE_AR.
  set(CMAKE_${lang}_ARCHIVE_CREATE "\"${ZIG}\" ar qc <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "\"${ZIG}\" ar q <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "\"${ZIG}\" ranlib <TARGET>")
endforeach()
