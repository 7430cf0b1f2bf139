// The sums over each distinct partition's joined pairs, found from the
// previous candidate's partition where that is cheaper, against the same sums
// taken pair by pair.
#include <gtest/gtest.h>

#include <random>

#include "clustering/pair_counts.hpp"
#include "clustering/pair_probabilities.hpp"
#include "clustering/partitions.hpp"
#include "clustering/same_pair_sums.hpp"
#include "label_tables.hpp"

namespace {

using testing_support::LabelTable;

// The matrix with counts of the given width, whatever the candidate count.
PairProbabilities countedMatrix(const Partitions& partitions, bool wideCounts) {
  PairProbabilities matrix;
  matrix.nItems = partitions.nItems;
  matrix.nClusterings = partitions.nClusterings;
  const auto nPairs = static_cast<std::size_t>(matrix.nPairs());
  if (wideCounts) {
    matrix.counts32 = std::make_unique<std::uint32_t[]>(nPairs);
    countPairMatches(partitions, CountKernel::portable, matrix.counts32.get());
  } else {
    matrix.counts16 = std::make_unique<std::uint16_t[]>(nPairs);
    countPairMatches(partitions, CountKernel::portable, matrix.counts16.get());
  }
  return matrix;
}

TEST(SamePairSums, AgreeWithPairByPairSums) {
  struct Case {
    const char* shape;
    std::uint32_t nClusterings, nItems, nLabels, maxMoves;
    unsigned minIdBytes;
  };
  // Chains with few moves take the ways from the previous partition; many
  // moves, merges and random tables take the direct way.
  const Case cases[] = {
      {"chain", 200, 40, 5, 2, 1},   {"chain", 150, 60, 12, 6, 2},  {"chain", 120, 33, 4, 1, 4},
      {"chain", 80, 300, 290, 3, 1}, {"chain", 60, 25, 3, 30, 1},   {"random", 40, 30, 4, 0, 1},
      {"random", 30, 17, 2, 0, 4},   {"chain", 100, 2, 2, 1, 1},    {"chain", 50, 1, 2, 1, 2},
      // Hundreds of clusters (a crossing table too large to index
      // directly), and more items than a walk per moved item is used for.
      {"chain", 60, 600, 5000, 12, 2}, {"chain", 40, 3000, 20, 2, 1}, {"chain", 30, 2100, 60, 6, 1},
  };
  std::mt19937 rng(21);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shape << " " << c.nClusterings << " x " << c.nItems
                                    << ", ids of at least " << c.minIdBytes << " bytes");
    const LabelTable table =
        c.shape[0] == 'c' ? testing_support::chainTable(rng, c.nClusterings, c.nItems, c.nLabels, c.maxMoves)
                          : testing_support::randomTable(rng, c.nClusterings, c.nItems, c.nLabels);
    const Partitions partitions =
        findPartitions(table.labels.data(), c.nClusterings, c.nItems, c.minIdBytes);
    for (bool wideCounts : {false, true}) {
      const PairProbabilities matrix = countedMatrix(partitions, wideCounts);
      const SamePairSums sums = sumSamePairCounts(partitions, matrix);
      const SamePairSums expected = sumSamePairCountsDirectly(partitions, matrix);
      EXPECT_EQ(sums.nSamePairs, expected.nSamePairs);
      EXPECT_EQ(sums.countSums, expected.countSums);
    }
  }
}

}  // namespace
