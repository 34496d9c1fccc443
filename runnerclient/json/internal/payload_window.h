// Address space for a large buffer that grows with what it holds (a payload with the bytes
// received, never with the length announced; the index that printing from text reads),
// never ahead of it: reserved address space counts against RLIMIT_AS as memory does.
#pragma once

#include <cstddef>

namespace runnerclient::detail {

// Windows start at this boundary, for transparent huge pages: touching fresh 4 KiB pages
// costs more than everything else done with a big response.
inline constexpr std::size_t hugePage = std::size_t{2} << 20;

// How a full window gets larger.
enum class WindowGrowth {
  remap,  // the system moves its pages to a larger range (Linux's mremap): nothing is copied
  copy,   // a larger window is mapped and the bytes are copied into it
};
#ifdef __linux__
inline constexpr WindowGrowth hostWindowGrowth = WindowGrowth::remap;
#else
inline constexpr WindowGrowth hostWindowGrowth = WindowGrowth::copy;
#endif

// `size` bytes of zeroed, writable memory at a huge-page boundary; nullptr when there is
// no room. Pages are taken only as they are touched.
char* mapWindow(std::size_t size);
// Makes the window of `from` bytes at `window` `to` bytes long, keeping its bytes.
// Returns where it now starts, or nullptr with the window as it was. Systems without
// `remap` copy.
char* growWindow(char* window, std::size_t from, std::size_t to, WindowGrowth how);
void unmapWindow(char* window, std::size_t size);

}  // namespace runnerclient::detail
