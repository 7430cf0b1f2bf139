// Large arrays: allocated without being initialised, so that pages never
// written are never touched, and on huge pages where the system offers them.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace orvane {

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

// An array of n elements, not initialised; on huge pages when asked (for
// arrays written in full, or from their start on, where at most the one huge
// page being written is paged in beyond what has been written; room written
// here and there is better paged in 4 KiB at a time). Throws
// std::bad_alloc when it cannot be allocated, its size in bytes not being
// representable included. nothrow and an explicit test, so that a refused
// allocation is reported the same way under allocators that do not throw
// (sanitizers).
template <class T>
std::unique_ptr<T[]> allocateUninitialised(std::uint64_t n, bool onHugePages) {
  if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  T* data = new (std::nothrow) T[static_cast<std::size_t>(n)];
  if (data == nullptr) throw std::bad_alloc();
  if (onHugePages) adviseHugePages(data, static_cast<std::size_t>(n) * sizeof(T));
  return std::unique_ptr<T[]>(data);
}

}  // namespace orvane
