#include "clustering/estimate.hpp"

#include <cstddef>
#include <utility>
#include <variant>

#include "clustering/least_squares.hpp"
#include "clustering/partitions.hpp"

namespace orvane {

namespace {

// f(), with std::bad_alloc from it reported as running out of `allocation`.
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

// Below this many items the counts are kept as a whole square, twice the
// memory of the triangle, so that the sums of the distinct partitions run
// along the rows of the items that moved; from there on (where the memory
// of a run is held to half that of the plain algorithm's matrix of doubles)
// as the triangle.
constexpr std::uint32_t kMaxSquareItems = 3000;

CountLayout countLayoutFor(std::uint32_t nItems) {
  return nItems < kMaxSquareItems ? CountLayout::square : CountLayout::triangle;
}

// The stages after the partitions, for one width of ids and one of counts.
template <class Id, class Count>
std::uint32_t chooseCandidate(const Partitions<Id>& partitions, PairCounts<Count>& pairCounts,
                              const RunOptions& options, InterruptPoll& poll) {
  {
    // The columns live only while the pairs are counted.
    const ItemColumns<Id> columns = allocating(Allocation::partitions, [&] {
      return layOutColumns(partitions, options.layout);
    });
    poll.now();
    estimatePairProbabilities(columns, pairCounts, options.kernel.value_or(fastestCountKernel()),
                              options.interrupt);
  }
  poll.now();
  try {
    return selectLeastSquares(partitions, pairCounts, options.interrupt);
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(Allocation::scores, partitions.nDistinct());
  }
}

// The run, the table let go by `release` once the partitions are found.
template <class Release>
Estimate run(const LabelTable& table, const RunOptions& options, Release release) {
  InterruptPoll poll(options.interrupt);
  poll.now();
  Estimate estimate;
  // The pair counts, the largest allocation, first, before the memory that
  // could be done without is filled.
  AnyPairCounts pairCounts = allocating(Allocation::pairCounts, [&] {
    return allocatePairCounts(table.nClusterings, table.nItems, countLayoutFor(table.nItems));
  });
  if (table.nItems == 0) {  // every candidate is the one empty partition
    estimate.nDistinct = 1;
    release();
  } else {
    AnyPartitions partitions = allocating(Allocation::partitions, [&] {
      return findPartitions(table, options.minIdBytes, options.interrupt);
    });
    // The partitions hold the labels of every candidate that can win.
    release();
    poll.now();
    // The one dispatch: every later stage is instantiated for these widths.
    std::visit(
        [&](const auto& typedPartitions, auto& typedCounts) {
          estimate.candidate = chooseCandidate(typedPartitions, typedCounts, options, poll);
          estimate.nDistinct = typedPartitions.nDistinct();
          estimate.labels = allocating(Allocation::resultLabels, [&] {
            return typedPartitions.firstCandidateLabels(
                typedPartitions.partitionOf[estimate.candidate]);
          });
        },
        partitions, pairCounts);
  }
  if (options.keepPairCounts) estimate.pairCounts = std::move(pairCounts);
  return estimate;
}

}  // namespace

Estimate leastSquares(const LabelTable& table, const RunOptions& options) {
  return run(table, options, [] {});
}

Estimate leastSquares(CandidatesRead&& read, const RunOptions& options) {
  const LabelTable table = read.table();
  return run(table, options, [&] {
    read.labels.reset();
    read.repeatsPrevious.reset();
  });
}

void pairProbabilityMatrix(const LabelTable& table, double* matrix,
                           const InterruptCheck& interrupt) {
  const std::size_t n = table.nItems;
  if (n == 0) return;
  InterruptPoll poll(interrupt);
  poll.now();
  AnyPairCounts pairCounts = allocating(Allocation::pairCounts, [&] {
    return allocatePairCounts(table.nClusterings, table.nItems);
  });
  const AnyPartitions partitions =
      allocating(Allocation::partitions, [&] { return findPartitions(table, 1, interrupt); });
  poll.now();
  std::visit(
      [&](const auto& typedPartitions, auto& typedCounts) {
        {
          const auto columns =
              allocating(Allocation::partitions, [&] { return layOutColumns(typedPartitions); });
          poll.now();
          estimatePairProbabilities(columns, typedCounts, fastestCountKernel(), interrupt);
        }
        poll.now();
        for (std::size_t i = 0; i < n; ++i) {
          poll(i);
          matrix[i * n + i] = 1.0;
          for (std::size_t j = 0; j < i; ++j) {
            const double p = typedCounts.probability(static_cast<std::uint32_t>(i),
                                                     static_cast<std::uint32_t>(j));
            matrix[i * n + j] = p;
            matrix[j * n + i] = p;
          }
        }
      },
      partitions, pairCounts);
}

}  // namespace orvane
