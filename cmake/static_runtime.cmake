# Scripts start the tool once per command, often in loops, and a C++ program linked
# against the shared C++ runtime spends most of its start-up loading and relocating that
# runtime. TESSARINE_STATIC_RUNTIME links the runtime and its support library into the
# programs instead. Apple platforms keep their C++ library in the shared cache, so it is
# off there; sanitizer and fuzz builds need the shared runtime their tools interpose on,
# so it stays unused there; and a toolchain that cannot link statically leaves it unused.
if(APPLE)
  set(tessarine_static_runtime_default OFF)
else()
  set(tessarine_static_runtime_default ON)
endif()
option(TESSARINE_STATIC_RUNTIME "Link the C++ runtime into tessarine and devrunner statically, for a faster start"
  ${tessarine_static_runtime_default})

set(tessarine_static_runtime_items "")
if(TESSARINE_STATIC_RUNTIME AND NOT TESSARINE_SANITIZE AND NOT TESSARINE_FUZZ)
  include(CheckCXXSourceCompiles)
  include(CMakePushCheckState)
  set(probe [[
#include <charconv>
int main(int argc, char**) { char text[32]; return *std::to_chars(text, text + 32, argc * 0.5).ptr; }]])
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  check_cxx_source_compiles("${probe}" TESSARINE_STATIC_RUNTIME_LINKS)
  # GNU libstdc++ formats numbers with the C library's rounding-mode functions, which
  # glibc keeps in its shared math library: loading that library alone costs a tenth of
  # the start-up. Those two small functions come from the static math library instead,
  # pulled in right after the runtime that needs them. What the programs' own code calls
  # comes from the shared one, named first and loaded only when something there needs it:
  # unoptimised code calls trunc, whose static copy chooses its code through the loader's
  # own CPU tables and cannot link into a dynamically linked program. It goes to the
  # linker directly, as g++ would move a plain -lm after the runtime.
  set(libstdcxx_with_static_math -Wl,--as-needed -Wl,-lm "-Wl,--push-state,-Bstatic,-lstdc++,-lm,--pop-state")
  set(CMAKE_REQUIRED_LIBRARIES ${libstdcxx_with_static_math})
  check_cxx_source_compiles("#include <cstddef>
#ifndef __GLIBCXX__
#error not GNU libstdc++
#endif
${probe}" TESSARINE_STATIC_MATH_LINKS)
  cmake_pop_check_state()
  if(TESSARINE_STATIC_RUNTIME_LINKS)
    set(tessarine_static_runtime_items -static-libstdc++ -static-libgcc)
    if(TESSARINE_STATIC_MATH_LINKS)
      list(APPEND tessarine_static_runtime_items ${libstdcxx_with_static_math})
    endif()
  endif()
endif()

# Links the program `target`, which uses the runnerclient library, against the static
# runtime when that is in use. The library is named first so that the runtime comes
# after it on the link line, as it must after everything that uses it.
function(tessarine_link_static_runtime target)
  if(tessarine_static_runtime_items)
    target_link_libraries(${target} PRIVATE runnerclient ${tessarine_static_runtime_items})
  endif()
endfunction()
