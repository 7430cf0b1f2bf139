#include "clustering/partition_crossings.hpp"

#include <algorithm>
#include <vector>

#include "clustering/pair_counts.hpp"

namespace orvane {

namespace {

// Interleaved tables of cell counts, so that neighbouring items of one cell
// do not wait on each other's increment.
constexpr unsigned kTables = 4;
// The most cells a crossing's table may have.
constexpr std::uint64_t kMaxCells = 4096;

// J(e, f): the pairs that both partitions join, from the table crossing
// them (cells e-cluster x nF + f-cluster), `tables` holding kTables zeroed
// copies of it, left zeroed again.
template <class Id>
std::uint64_t jointPairs(const Id* idsE, const Id* idsF, std::uint32_t nItems, std::uint32_t nF,
                         std::size_t nCells, std::uint32_t* tables) {
  std::uint32_t i = 0;
  for (; i + kTables <= nItems; i += kTables) {
    for (unsigned t = 0; t < kTables; ++t)
      ++tables[t * nCells + std::size_t{idsE[i + t]} * nF + idsF[i + t]];
  }
  for (; i < nItems; ++i) ++tables[std::size_t{idsE[i]} * nF + idsF[i]];
  std::uint64_t joint = 0;
  for (std::size_t cell = 0; cell < nCells; ++cell) {
    std::uint64_t n = 0;
    for (unsigned t = 0; t < kTables; ++t) {
      n += tables[t * nCells + cell];
      tables[t * nCells + cell] = 0;
    }
    joint += pairsAmong(n);
  }
  return joint;
}

}  // namespace

bool crossingsCheaper(std::uint32_t nClusterings, std::uint32_t nItems, std::uint32_t nDistinct,
                      std::uint32_t mostClusters) {
  // The table of a crossing is kept small, so that it stays in the first
  // cache.
  if (std::uint64_t{mostClusters} * mostClusters > kMaxCells) return false;
  // A crossing costs about a cycle an item; counting the pairs about
  // 1/48 of a cycle a candidate and pair, and writing and reading the
  // counts back about a quarter of a cycle a pair.
  const double d = nDistinct, n = nItems, k = nClusterings;
  const double crossings = d * (d + 1) / 2 * n;
  const double counting = n * n / 2 * (k / 48 + 0.25);
  return crossings < counting;
}

template <class Id>
SamePairSums sumSamePairsByCrossings(const Partitions<Id>& partitions, std::uint64_t& squares,
                                     const InterruptCheck& interrupt) {
  InterruptPoll poll(interrupt);
  const std::uint32_t nDistinct = partitions.nDistinct();
  const std::uint32_t nItems = partitions.nItems;
  std::vector<std::uint64_t> weight(nDistinct, 0);
  for (std::uint32_t d : partitions.partitionOf) ++weight[d];
  std::uint32_t mostClusters = 0;
  for (std::uint32_t n : partitions.nClusters) mostClusters = std::max(mostClusters, n);
  std::vector<std::uint32_t> tables(kTables * std::size_t{mostClusters} * mostClusters, 0);

  SamePairSums sums;
  sums.nSamePairs.assign(nDistinct, 0);
  sums.countSums.assign(nDistinct, 0);
  for (std::uint32_t e = 0; e < nDistinct; ++e) {
    for (std::uint32_t f = e; f < nDistinct; ++f) {
      poll(nItems);
      const std::uint32_t nE = partitions.nClusters[e], nF = partitions.nClusters[f];
      const std::uint64_t joint = jointPairs(partitions.idsOf(e), partitions.idsOf(f), nItems, nF,
                                             std::size_t{nE} * nF, tables.data());
      sums.countSums[f] += weight[e] * joint;
      if (f != e) sums.countSums[e] += weight[f] * joint;
      if (f == e) sums.nSamePairs[e] = joint;
    }
  }
  squares = 0;
  for (std::uint32_t d = 0; d < nDistinct; ++d) squares += weight[d] * sums.countSums[d];
  return sums;
}

template SamePairSums sumSamePairsByCrossings(const Partitions<std::uint8_t>&, std::uint64_t&,
                                              const InterruptCheck&);
template SamePairSums sumSamePairsByCrossings(const Partitions<std::uint16_t>&, std::uint64_t&,
                                              const InterruptCheck&);
template SamePairSums sumSamePairsByCrossings(const Partitions<std::uint32_t>&, std::uint64_t&,
                                              const InterruptCheck&);

}  // namespace orvane
