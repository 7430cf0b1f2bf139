// The cells of a heat map against the pair counts taken straight from the
// labels: with one item a cell, the probability matrix permuted entry for
// entry; with groups, each cell the double nearest to the exact mean of its
// block, an item with itself counting 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "clustering/estimate.hpp"
#include "clustering/heat_map.hpp"
#include "label_tables.hpp"
#include "reference/loss_reference.hpp"

namespace {

using namespace orvane;
using reference::BigInt;
using reference::Rational;
using testing_support::LabelMatrix;

std::vector<std::uint32_t> shuffledOrder(std::mt19937& rng, std::uint32_t n) {
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

std::uint32_t countTogether(const LabelMatrix& draws, std::uint32_t i, std::uint32_t j) {
  std::uint32_t n = 0;
  for (std::uint32_t k = 0; k < draws.nClusterings; ++k) n += draws.at(k, i) == draws.at(k, j);
  return n;
}

TEST(HeatMap, ShapeIsTheLeastGroupWithinTheCells) {
  struct Case {
    std::uint32_t nItems, maxCells, groupItems, nCells;
  };
  const Case cases[] = {{0, 5, 1, 0},   {1, 1, 1, 1},  {7, 7, 1, 7},
                        {7, 100, 1, 7}, {8, 7, 2, 4},  {4097, 4096, 2, 2049},
                        {12, 5, 3, 4},  {13, 5, 3, 5}, {65536, 1, 65536, 1}};
  for (const Case& c : cases) {
    const HeatMapShape shape = heatMapShape(c.nItems, c.maxCells);
    EXPECT_EQ(shape.groupItems, c.groupItems) << c.nItems << " items in " << c.maxCells;
    EXPECT_EQ(shape.nCells, c.nCells) << c.nItems << " items in " << c.maxCells;
  }
  EXPECT_THROW(heatMapShape(10, 0), std::invalid_argument);
  EXPECT_THROW(heatMapShape(65537, 1), std::invalid_argument);
}

TEST(HeatMap, OneItemACellIsThePermutedProbabilityMatrix) {
  std::mt19937 rng(31);
  for (const std::uint32_t n : {1u, 2u, 9u, 40u}) {
    const LabelMatrix draws = testing_support::chainTable(rng, 23, n, 5, 3);
    std::vector<double> matrix(std::size_t{n} * n);
    pairProbabilityMatrix(draws.table(), matrix.data());
    const std::vector<std::uint32_t> order = shuffledOrder(rng, n);
    const HeatMapShape shape = heatMapShape(n, n);
    ASSERT_EQ(shape.groupItems, 1u);
    std::vector<double> cells(std::size_t{n} * n, -1);
    heatMapCells(draws.table(), order.data(), shape, cells.data());
    for (std::uint32_t x = 0; x < n; ++x)
      for (std::uint32_t y = 0; y < n; ++y)
        ASSERT_EQ(cells[std::size_t{x} * n + y], matrix[std::size_t{order[x]} * n + order[y]])
            << n << " items, cell " << x << ", " << y;
  }
}

TEST(HeatMap, GroupedCellsAreTheNearestDoublesToTheExactMeans) {
  std::mt19937 rng(47);
  struct Case {
    std::uint32_t nDraws, nItems, maxCells;
  };
  // Groups that divide the items and groups whose last one is short; counts
  // of 2 bytes and of 4 (from 65,536 draws).
  const Case cases[] = {{30, 12, 4}, {17, 50, 7}, {3, 31, 2}, {65537, 9, 4}};
  for (const Case& c : cases) {
    const LabelMatrix draws = testing_support::randomTable(rng, c.nDraws, c.nItems, 3);
    const std::vector<std::uint32_t> order = shuffledOrder(rng, c.nItems);
    const HeatMapShape shape = heatMapShape(c.nItems, c.maxCells);
    ASSERT_GT(shape.groupItems, 1u);
    std::vector<double> cells(std::size_t{shape.nCells} * shape.nCells, -1);
    heatMapCells(draws.table(), order.data(), shape, cells.data());
    for (std::uint32_t gx = 0; gx < shape.nCells; ++gx) {
      for (std::uint32_t gy = 0; gy < shape.nCells; ++gy) {
        long long sum = 0, size = 0;
        for (std::uint32_t x = gx * shape.groupItems;
             x < std::min(c.nItems, (gx + 1) * shape.groupItems); ++x)
          for (std::uint32_t y = gy * shape.groupItems;
               y < std::min(c.nItems, (gy + 1) * shape.groupItems); ++y) {
            sum += x == y ? c.nDraws : countTogether(draws, order[x], order[y]);
            ++size;
          }
        const Rational mean{BigInt(sum), BigInt(size) * BigInt(static_cast<long long>(c.nDraws))};
        ASSERT_TRUE(reference::isNearestDouble(mean, cells[std::size_t{gx} * shape.nCells + gy]))
            << c.nItems << " items in " << c.maxCells << " cells, cell " << gx << ", " << gy << ": "
            << cells[std::size_t{gx} * shape.nCells + gy];
      }
    }
  }
}

TEST(HeatMap, RepeatedDrawsCountAsTheirRowsDo) {
  // A table that stores a repeating candidate once gives the cells of the
  // table that writes it out.
  std::mt19937 rng(5);
  const LabelMatrix whole = testing_support::chainTable(rng, 6, 10, 3, 2);
  LabelMatrix stored = whole;
  stored.labels.erase(stored.labels.begin() + 2 * 10, stored.labels.begin() + 4 * 10);
  stored.nClusterings = 4;
  LabelMatrix written{6, 10, {}};
  for (const std::uint32_t k : {0u, 1u, 1u, 1u, 4u, 5u})
    for (std::uint32_t i = 0; i < 10; ++i) written.labels.push_back(whole.at(k, i));
  const std::uint64_t repeats = 0b1100;  // candidates 2 and 3 repeat candidate 1
  const LabelTable table{stored.labels.data(), 6, 10, &repeats};
  const std::vector<std::uint32_t> order = shuffledOrder(rng, 10);
  for (const std::uint32_t maxCells : {10u, 3u}) {
    const HeatMapShape shape = heatMapShape(10, maxCells);
    std::vector<double> fromRepeats(std::size_t{shape.nCells} * shape.nCells);
    std::vector<double> fromRows(fromRepeats.size());
    heatMapCells(table, order.data(), shape, fromRepeats.data());
    heatMapCells(written.table(), order.data(), shape, fromRows.data());
    EXPECT_EQ(fromRepeats, fromRows) << maxCells << " cells";
  }
}

TEST(HeatMap, AnOrderThatIsNotAPermutationIsRefused) {
  std::mt19937 rng(3);
  const LabelMatrix draws = testing_support::randomTable(rng, 4, 3, 2);
  std::vector<double> cells(9);
  const HeatMapShape shape = heatMapShape(3, 3);
  for (const std::vector<std::uint32_t>& order :
       {std::vector<std::uint32_t>{0, 1, 1}, std::vector<std::uint32_t>{0, 1, 3}}) {
    EXPECT_THROW(heatMapCells(draws.table(), order.data(), shape, cells.data()),
                 std::invalid_argument);
  }
  const std::uint32_t order[] = {2, 0, 1};
  EXPECT_THROW(heatMapCells(draws.table(), order, HeatMapShape{1, 2}, cells.data()),
               std::invalid_argument);
}

}  // namespace
