// The sums over each distinct partition's joined pairs, each strategy forced
// in turn and the one chosen by cost, against the same sums taken pair by
// pair.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "clustering/partition_crossings.hpp"
#include "clustering/same_pair_sums.hpp"
#include "label_tables.hpp"
#include "stage_oracles.hpp"

namespace {

using namespace orvane;
using testing_support::LabelMatrix;

const char* const kStrategyNames[] = {"direct",        "moved items",   "moved in turn",
                                      "counted cells", "indexed cells", "hashed cells"};

template <class Id, class Count>
void expectSums(const Partitions<Id>& partitions, const PairCounts<Count>& pairCounts,
                const SumOptions& options, std::uint32_t& ranForced) {
  const SamePairSums sums = sumSamePairCounts(partitions, pairCounts, options);
  const SamePairSums expected = testing_support::sumSamePairCountsDirectly(partitions, pairCounts);
  EXPECT_EQ(sums.nSamePairs, expected.nSamePairs);
  EXPECT_EQ(sums.countSums, expected.countSums);
  std::uint32_t summed = 0;
  for (std::uint32_t n : sums.partitionsSummedBy) summed += n;
  EXPECT_EQ(summed, partitions.nDistinct());
  if (options.only) ranForced += sums.partitionsSummedBy[static_cast<unsigned>(*options.only)];
}

TEST(SamePairSums, EveryStrategyAgreesWithPairByPairSums) {
  struct Case {
    const char* shape;
    std::uint32_t nClusterings, nItems, nLabels, maxMoves;
    unsigned minIdBytes;
  };
  // Chains with few moves take the ways from the previous partition; many
  // moves, merges and random tables the direct way; hundreds of clusters
  // (a crossing table too large to index directly), and more items than a
  // walk per moved item is used for.
  const Case cases[] = {
      {"chain", 200, 40, 5, 2, 1},     {"chain", 150, 60, 12, 6, 2},  {"chain", 120, 33, 4, 1, 4},
      {"chain", 80, 300, 290, 3, 1},   {"chain", 60, 25, 3, 30, 1},   {"random", 40, 30, 4, 0, 1},
      {"random", 30, 17, 2, 0, 4},     {"chain", 100, 2, 2, 1, 1},    {"chain", 50, 1, 2, 1, 2},
      {"chain", 60, 600, 5000, 12, 2}, {"chain", 40, 3000, 20, 2, 1}, {"chain", 30, 2100, 60, 6, 1},
  };
  // Partitions each forced strategy summed over all cases: each must run.
  std::uint32_t ranForced[kSumStrategies] = {};
  std::uint32_t ranByCost[kSumStrategies] = {};
  // The moved items' way on the triangle, chosen by cost, and swept after
  // every moved item.
  std::uint32_t movedOnTriangle = 0;
  std::uint64_t stripsSweptOneByOne = 0;
  std::mt19937 rng(21);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shape << " " << c.nClusterings << " x " << c.nItems
                                    << ", ids of at least " << c.minIdBytes << " bytes");
    const LabelMatrix table =
        c.shape[0] == 'c'
            ? testing_support::chainTable(rng, c.nClusterings, c.nItems, c.nLabels, c.maxMoves)
            : testing_support::randomTable(rng, c.nClusterings, c.nItems, c.nLabels);
    const AnyPartitions any = findPartitions(table.table(), c.minIdBytes);
    std::visit(
        [&](const auto& partitions) {
          for (bool wideCounts : {false, true}) {
            for (CountLayout countLayout : {CountLayout::triangle, CountLayout::square}) {
              SCOPED_TRACE(countLayout == CountLayout::square ? "square" : "triangle");
              auto check = [&](const auto& pairCounts) {
                std::uint32_t unused = 0;
                const SamePairSums byCost = sumSamePairCounts(partitions, pairCounts);
                for (unsigned s = 0; s < kSumStrategies; ++s)
                  ranByCost[s] += byCost.partitionsSummedBy[s];
                expectSums(partitions, pairCounts, SumOptions{}, unused);
                if (countLayout == CountLayout::triangle) {
                  movedOnTriangle +=
                      byCost.partitionsSummedBy[static_cast<unsigned>(SumStrategy::movedItems)];
                  SumOptions oneByOne;
                  oneByOne.movedItemsPerSweep = 1;
                  expectSums(partitions, pairCounts, oneByOne, unused);
                  stripsSweptOneByOne +=
                      sumSamePairCounts(partitions, pairCounts, oneByOne).stripsSwept;
                }
                for (unsigned s = 0; s < kSumStrategies; ++s) {
                  SCOPED_TRACE(kStrategyNames[s]);
                  expectSums(partitions, pairCounts, SumOptions{static_cast<SumStrategy>(s)},
                             ranForced[s]);
                }
              };
              if (wideCounts) {
                check(testing_support::countedWith<std::uint32_t>(partitions, countLayout));
              } else {
                check(testing_support::countedWith<std::uint16_t>(partitions, countLayout));
              }
            }
          }
          // The same sums, and the sum of the squares of the counts, from the
          // crossings of the distinct partitions alone.
          {
            const auto counts = testing_support::countedWith<std::uint32_t>(partitions);
            const SamePairSums expected =
                testing_support::sumSamePairCountsDirectly(partitions, counts);
            std::uint64_t squares = 0, expectedSquares = 0;
            const SamePairSums crossed = sumSamePairsByCrossings(partitions, squares);
            for (std::uint32_t i = 1; i < c.nItems; ++i)
              for (std::uint32_t j = 0; j < i; ++j)
                expectedSquares += std::uint64_t{counts.count(i, j)} * counts.count(i, j);
            EXPECT_EQ(crossed.nSamePairs, expected.nSamePairs);
            EXPECT_EQ(crossed.countSums, expected.countSums);
            EXPECT_EQ(squares, expectedSquares);
          }
        },
        any);
  }
  EXPECT_GT(movedOnTriangle, 0u);
  EXPECT_GT(stripsSweptOneByOne, movedOnTriangle);
  for (unsigned s = 0; s < kSumStrategies; ++s) {
    EXPECT_GT(ranForced[s], 0u) << kStrategyNames[s] << " never ran when forced";
    EXPECT_GT(ranByCost[s], 0u) << kStrategyNames[s] << " never chosen by cost";
  }
}

}  // namespace
