// What a run could not allocate, reported by the stages as they fail.
#pragma once

#include <cstdint>
#include <new>

namespace orvane {

enum class Allocation {
  clusteringTable,  // the labels of the candidates as read
  pairCounts,       // the pair counts, nItems (nItems - 1) / 2 of them
  partitions,       // the distinct partitions and the item-major columns
  scores,           // the sums and scores of the distinct partitions
  resultLabels,     // the labels of the chosen candidate
  lossTables,       // the tables and sums of the expected losses and of their search
  ballTables,       // the distances and bounds of a credible ball
};

struct OutOfMemory : std::bad_alloc {
  explicit OutOfMemory(Allocation a, std::uint64_t n = 0) : allocation(a), size(n) {}
  const char* what() const noexcept override { return "out of memory"; }
  Allocation allocation;
  std::uint64_t size;  // for `scores`, the number of distinct partitions
};

// f(), a std::bad_alloc from it reported as running out of `allocation`
// (an OutOfMemory from it passes as it is).
template <class F>
auto allocatingAs(Allocation allocation, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(allocation);
  }
}

}  // namespace orvane
