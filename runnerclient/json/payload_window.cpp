#include "runnerclient/json/internal/payload_window.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace runnerclient::detail {
namespace {

std::size_t roundUp(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

std::size_t pages(std::size_t size) {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return roundUp(size, page);
}

// A range of `size` bytes (whole pages) at a huge-page boundary: a larger range is
// mapped, then cut down to the aligned part.
char* mapAligned(std::size_t size, int protection) {
  void* mapped = mmap(nullptr, size + hugePage, protection, MAP_PRIVATE | MAP_ANON, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* first = static_cast<char*>(mapped);
  auto* begin = reinterpret_cast<char*>(roundUp(reinterpret_cast<std::uintptr_t>(first), hugePage));
  if (begin != first) munmap(first, static_cast<std::size_t>(begin - first));
  if (std::size_t tail = hugePage - static_cast<std::size_t>(begin - first)) munmap(begin + size, tail);
  return begin;
}

#ifdef __linux__
char* remapped(char* window, std::size_t from, std::size_t to) {
  // In place when the range after the window is free, so it keeps its boundary.
  if (mremap(window, from, to, 0) != MAP_FAILED) return window;
  // Else into a range at a huge-page boundary, so that huge pages move whole.
  char* target = mapAligned(to, PROT_NONE);
  if (!target) return nullptr;
  if (mremap(window, from, to, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) {
    munmap(target, to);
    return nullptr;
  }
  return target;
}
#endif

char* copied(char* window, std::size_t from, std::size_t to) {
  char* grown = mapWindow(to);
  if (!grown) return nullptr;
  std::memcpy(grown, window, from);
  unmapWindow(window, from);
  return grown;
}

}  // namespace

char* mapWindow(std::size_t size) {
  char* window = mapAligned(pages(size), PROT_READ | PROT_WRITE);
#ifdef MADV_HUGEPAGE
  // A window shorter than a huge page still gets small pages: a short payload never
  // costs 2 MiB.
  if (window) madvise(window, pages(size), MADV_HUGEPAGE);
#endif
  return window;
}

char* growWindow(char* window, std::size_t from, std::size_t to, WindowGrowth how) {
#ifdef __linux__
  if (how == WindowGrowth::remap) return remapped(window, pages(from), pages(to));
#else
  (void)how;
#endif
  return copied(window, from, to);
}

void unmapWindow(char* window, std::size_t size) { munmap(window, pages(size)); }

}  // namespace runnerclient::detail
