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
};

struct OutOfMemory : std::bad_alloc {
  explicit OutOfMemory(Allocation a, std::uint64_t n = 0) : allocation(a), size(n) {}
  const char* what() const noexcept override { return "out of memory"; }
  Allocation allocation;
  std::uint64_t size;  // for `scores`, the number of distinct partitions
};

}  // namespace orvane
