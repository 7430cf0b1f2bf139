#include "clustering/estimate.hpp"

#include <cstddef>

#include "clustering/least_squares.hpp"
#include "clustering/pair_probabilities.hpp"
#include "clustering/partitions.hpp"

namespace orvane {

namespace {

void check(const InterruptCheck& interrupt) {
  if (interrupt.requested != nullptr && interrupt.requested(interrupt.context)) throw Interrupted();
}

template <class F>
auto allocating(Allocation allocation, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(allocation);
  }
}

PairProbabilities countedPairs(const Partitions& partitions, const InterruptCheck& interrupt) {
  PairProbabilities counts = allocating(Allocation::pairCounts, [&] {
    return allocatePairProbabilities(partitions.nClusterings, partitions.nItems);
  });
  check(interrupt);
  countPairProbabilities(partitions, counts);
  check(interrupt);
  return counts;
}

}  // namespace

Estimate leastSquares(const LabelTable& table, const InterruptCheck& interrupt) {
  Estimate estimate;
  if (table.nItems == 0) {  // every candidate is the one empty partition
    estimate.nDistinct = 1;
    return estimate;
  }
  check(interrupt);
  const Partitions partitions = allocating(Allocation::partitions, [&] {
    return findPartitions(table.labels, table.nClusterings, table.nItems);
  });
  check(interrupt);
  const PairProbabilities counts = countedPairs(partitions, interrupt);
  estimate.candidate =
      allocating(Allocation::scores, [&] { return selectLeastSquares(partitions, counts); });
  estimate.nDistinct = partitions.nDistinct();
  estimate.labels = allocating(Allocation::resultLabels, [&] {
    return partitions.firstCandidateLabels(partitions.partitionOf[estimate.candidate]);
  });
  return estimate;
}

void pairProbabilityMatrix(const LabelTable& table, double* matrix,
                           const InterruptCheck& interrupt) {
  const std::size_t n = table.nItems;
  if (n == 0) return;
  check(interrupt);
  const Partitions partitions = allocating(Allocation::partitions, [&] {
    return findPartitions(table.labels, table.nClusterings, table.nItems);
  });
  check(interrupt);
  const PairProbabilities counts = countedPairs(partitions, interrupt);
  for (std::size_t i = 0; i < n; ++i) {
    matrix[i * n + i] = 1.0;
    for (std::size_t j = 0; j < i; ++j) {
      const double p = counts.probability(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
      matrix[i * n + j] = p;
      matrix[j * n + i] = p;
    }
  }
}

}  // namespace orvane
