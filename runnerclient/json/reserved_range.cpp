/*
 * Reserves address space in whole 2 MiB units with no access, then opens a prefix of it for
 * reading and writing on request. The base stays where it is as more is committed, so pointers
 * into the range remain valid. Releasing takes the size that reserving reported, not the size
 * first asked for.
 */
#include "runnerclient/json/internal/reserved_range.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace runnerclient::detail {
namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

std::size_t roundUp(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

}  // namespace

char* reserveRange(std::size_t size, std::size_t& reserved) {
  std::size_t span = roundUp(size, hugePage);
  // The extra 2 MiB ensures an aligned start: a mapping 0.5 MiB past a boundary loses 1.5 MiB in
  // front and 0.5 MiB behind.
  void* mapped = mmap(nullptr, span + hugePage, PROT_NONE, MAP_PRIVATE | MAP_ANON, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* first = static_cast<char*>(mapped);
  auto* begin = reinterpret_cast<char*>(roundUp(reinterpret_cast<std::uintptr_t>(first), hugePage));
  if (begin != first) munmap(first, static_cast<std::size_t>(begin - first));
  if (std::size_t tail = hugePage - static_cast<std::size_t>(begin - first)) munmap(begin + span, tail);
#ifdef MADV_HUGEPAGE
  madvise(begin, span, MADV_HUGEPAGE);
#endif
  reserved = span;
  return begin;
}

bool commitRange(char* begin, std::size_t size) {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return mprotect(begin, roundUp(size, page), PROT_READ | PROT_WRITE) == 0;
}

void releaseRange(char* begin, std::size_t reserved) { munmap(begin, reserved); }

}  // namespace runnerclient::detail
