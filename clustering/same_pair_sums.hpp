// For each distinct partition: how many pairs of items it puts in one
// cluster, and the sum of the pair counts c(i, j) over those pairs. These
// two exact integers give its exact least-squares score.
//
// Summing over a partition's pairs directly costs one look-up per pair in a
// cluster. A candidate in a chain is mostly its predecessor, so the sums are
// usually found from the predecessor's partition (its reference) instead:
// only the pairs that one of the two partitions joins and the other
// separates change them. Both ways start from the table that crosses the
// two partitions' clusters: its cells are the items with one cluster in the
// reference and one in the partition. Where the counts are laid out as a
// whole square, the largest cells are matched one to one between the two
// sides, and the pairs that change are those of the items outside the
// matched cells (the items that moved), each summed along its row of counts
// (moved one at a time, so that the pairs of two moved items need no
// correction, where every key of the row is compared).
// Otherwise the changed pairs are those between different cells of one
// cluster on either side. The cheapest way is taken for each partition;
// every way gives the same integers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "clustering/interrupt.hpp"
#include "clustering/pair_counts.hpp"
#include "clustering/partitions.hpp"

namespace orvane {

enum class SumStrategy : unsigned {
  direct,        // the pairs of each cluster, one by one
  movedItems,    // from the reference, along the rows of the moved items (square counts)
  movedInTurn,   // the same, the items moved one at a time
  countedCells,  // from the reference; the cells numbered by counting, few cells
  indexedCells,  // the same, cells numbered through a table indexed by the two clusters
  hashedCells,   // the same, cells numbered through a hash table, many cells
};
inline constexpr unsigned kSumStrategies = 6;

struct SamePairSums {
  std::vector<std::uint64_t> nSamePairs;  // per distinct partition
  std::vector<std::uint64_t> countSums;   // per distinct partition
  // How many distinct partitions each strategy summed.
  std::array<std::uint32_t, kSumStrategies> partitionsSummedBy{};
  // How many strips of the triangle's columns were read for the moved items.
  std::uint64_t stripsSwept = 0;
};

// Tests force one strategy where it applies (the direct way elsewhere), and
// sweep the triangle's columns after every so many moved items (0: as
// memory allows).
struct SumOptions {
  std::optional<SumStrategy> only;
  std::size_t movedItemsPerSweep = 0;
};

// Needs nClusterings x nPairs below 2^62, so that every sum, partial sums
// included, is exact in 64 bits. Throws std::bad_alloc when memory runs
// out, Interrupted when asked to.
template <class Id, class Count>
SamePairSums sumSamePairCounts(const Partitions<Id>& partitions,
                               const PairCounts<Count>& pairCounts, const SumOptions& options = {},
                               const InterruptCheck& interrupt = {});

}  // namespace orvane
