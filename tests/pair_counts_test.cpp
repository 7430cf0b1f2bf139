// Dense partitions and both pair-counting kernels against counts taken
// straight from the labels: every id width, both count widths, item counts
// that leave partial tiles, candidate counts that leave partial vectors and
// cross the segments in which vector lanes are summed, and blocks of
// candidates and items that the item-major layout is transposed in; with a
// column per candidate and with weighted columns, one per run of candidates
// with the same partition (runs longer than a weight holds included).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "clustering/pair_counts.hpp"
#include "clustering/partitions.hpp"
#include "label_tables.hpp"

namespace {

using testing_support::LabelTable;

template <class Count>
std::vector<std::uint32_t> kernelCounts(const Partitions& partitions, CountKernel kernel) {
  const std::size_t nPairs = std::size_t{partitions.nItems} * (partitions.nItems - 1) / 2;
  std::vector<Count> triangle(nPairs + 1, Count{0x5a5a});  // one guard entry past the end
  countPairMatches(partitions, kernel, triangle.data());
  EXPECT_EQ(triangle[nPairs], Count{0x5a5a}) << "wrote past the triangle";
  return std::vector<std::uint32_t>(triangle.begin(), triangle.end() - 1);
}

// Each candidate after the first repeats the one before with probability
// repeatPerMille / 1000.
void repeatCandidates(LabelTable& table, std::mt19937& rng, std::uint32_t repeatPerMille) {
  for (std::uint32_t k = 1; k < table.nClusterings; ++k) {
    if (rng() % 1000 >= repeatPerMille) continue;
    for (std::uint32_t i = 0; i < table.nItems; ++i) table.at(k, i) = table.at(k - 1, i);
  }
}

void expectKernelCounts(CountKernel kernel) {
  struct Case {
    std::uint32_t nClusterings, nItems, nLabels;
    unsigned minIdBytes;
    std::uint32_t repeatPerMille = 0;
  };
  const Case cases[] = {
      {1, 2, 1, 1},        {1, 7, 3, 1},       {3, 5, 2, 1},     {31, 9, 4, 1},
      {33, 13, 5, 2},      {97, 17, 3, 4},     {255, 6, 2, 1},   {257, 11, 300, 1},
      {129, 10, 2, 2},     {65, 3, 7, 4},      {8161, 7, 2, 1},  {8200, 9, 3, 1},
      {524'300, 5, 2, 2},  {70'001, 6, 3, 1},  {513, 8, 70'000, 4},
      {200, 37, 5, 1},     {1000, 33, 3, 1},   {128, 16, 4, 1},
      {600, 11, 3, 1, 990},  {3000, 9, 4, 2, 997}, {5000, 7, 2, 4, 999},
      {70'001, 5, 3, 1, 995}, {300, 40, 5, 1, 900}, {2000, 6, 300, 2, 998},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nClusterings << " x " << c.nItems << ", " << c.nLabels
                                    << " labels, ids of at least " << c.minIdBytes << " bytes");
    LabelTable table = testing_support::randomTable(rng, c.nClusterings, c.nItems, c.nLabels);
    repeatCandidates(table, rng, c.repeatPerMille);
    const std::vector<std::uint32_t> expected = testing_support::labelPairCounts(table);
    for (ColumnLayout layout : {ColumnLayout::perCandidate, ColumnLayout::perRun}) {
      SCOPED_TRACE(layout == ColumnLayout::perRun ? "a column per run" : "a column per candidate");
      const Partitions partitions =
          findPartitions(table.labels.data(), c.nClusterings, c.nItems, c.minIdBytes, layout);
      ASSERT_GE(partitions.idBytes, c.minIdBytes);
      ASSERT_EQ(partitions.columnWeights != nullptr, layout == ColumnLayout::perRun);
      if (c.nClusterings < 65536) {
        EXPECT_EQ(kernelCounts<std::uint16_t>(partitions, kernel), expected);
      }
      EXPECT_EQ(kernelCounts<std::uint32_t>(partitions, kernel), expected);
    }
  }
}

TEST(PairCounts, PortableKernelCountsWhatTheLabelsSay) {
  expectKernelCounts(CountKernel::portable);
}

TEST(PairCounts, Avx2KernelCountsWhatTheLabelsSay) {
  if (!countKernelSupported(CountKernel::avx2)) GTEST_SKIP() << "this processor has no AVX2";
  expectKernelCounts(CountKernel::avx2);
}

// The narrowest width that numbers every candidate's clusters, the ids in
// order of first appearance, whatever the label values.
TEST(Partitions, IdWidthAndDenseIds) {
  struct Case {
    std::uint32_t nItems;
    unsigned idBytes;
  };
  for (const Case& c : {Case{256, 1}, Case{257, 2}, Case{65536, 2}, Case{65537, 4}}) {
    SCOPED_TRACE(c.nItems);
    // Candidate 0: every item alone, labels descending from the top of the
    // range; candidate 1: two clusters; candidate 2: candidate 0 again under
    // other labels.
    LabelTable table{3, c.nItems, std::vector<Label>(std::size_t{3} * c.nItems)};
    for (std::uint32_t i = 0; i < c.nItems; ++i) {
      table.at(0, i) = 4294967295u - i;
      table.at(1, i) = i % 3 == 0 ? 7 : 0;
      table.at(2, i) = i * 2;
    }
    const Partitions partitions = findPartitions(table.labels.data(), 3, c.nItems);
    EXPECT_EQ(partitions.idBytes, c.idBytes);
    ASSERT_EQ(partitions.nDistinct(), 2u);
    EXPECT_EQ(partitions.partitionOf, (std::vector<std::uint32_t>{0, 1, 0}));
    EXPECT_EQ(partitions.firstCandidate, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(partitions.nClusters, (std::vector<std::uint32_t>{c.nItems, 2}));
    for (std::uint32_t i = 0; i < c.nItems; ++i) {
      ASSERT_EQ(partitions.id(0, i), i);
      ASSERT_EQ(partitions.id(1, i), i % 3 == 0 ? 0u : 1u);
    }
  }
}

// The columns are weighted runs exactly when that makes at most half as
// many columns as candidates, and every run is split at the largest weight.
TEST(Partitions, ColumnsByRunsWhereThatHalvesThem) {
  struct Case {
    std::uint32_t nClusterings, repeatPerMille;
  };
  std::mt19937 rng(5);
  for (const Case& c : {Case{400, 0}, Case{400, 300}, Case{400, 700}, Case{2000, 1000}}) {
    SCOPED_TRACE(testing::Message() << c.nClusterings << " candidates, " << c.repeatPerMille
                                    << " per mille repeated");
    LabelTable table = testing_support::randomTable(rng, c.nClusterings, 6, 4);
    repeatCandidates(table, rng, c.repeatPerMille);
    const Partitions partitions = findPartitions(table.labels.data(), c.nClusterings, 6);
    std::uint32_t runColumns = 0;
    for (std::uint32_t k = 0, run = 0; k < c.nClusterings; ++k) {
      const bool continues = k != 0 && run < kMaxColumnWeight &&
                             partitions.partitionOf[k] == partitions.partitionOf[k - 1];
      run = continues ? run + 1 : 1;
      runColumns += continues ? 0 : 1;
    }
    const bool byRuns = runColumns * 2 <= c.nClusterings;
    EXPECT_EQ(partitions.columnWeights != nullptr, byRuns);
    EXPECT_EQ(partitions.nColumns, byRuns ? runColumns : c.nClusterings);
  }
}

}  // namespace
