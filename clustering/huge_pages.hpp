// Large tables on huge pages, where the system offers them.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

// Asks that the 2 MiB-aligned stretches of [data, data + bytes) be backed by
// huge pages when first touched: a table of tens of megabytes then costs a
// few dozen page faults instead of thousands, and as many fewer page-table
// entries to tear down at exit. Touches nothing; a refusal (no transparent
// huge pages here) changes nothing but the speed.
inline void adviseHugePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  if (bytes < 2 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to = (begin + bytes) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
