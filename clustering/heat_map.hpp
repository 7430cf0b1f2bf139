// The pair probabilities in the order of a heat map: the items permuted (a
// clustering's order, clustering_summary.hpp), and, where there are more
// items than the picture has cells, groups of consecutive items sharing a
// cell that holds their mean.
//
// With groups of one item, cell (x, y) is the probability of the items
// order[x] and order[y], the double that pairProbabilityMatrix
// (estimate.hpp) gives. With groups of g items (the last group may hold
// fewer), cell (X, Y) is the mean over the items of group X and group Y of
// the pair probabilities, an item with itself counting 1: the double
// nearest to (the sum of their pair counts, K for an item with itself) /
// (K |X| |Y|), exact integers divided once.
#pragma once

#include <cstdint>
#include <vector>

#include "clustering/candidates.hpp"
#include "clustering/interrupt.hpp"

namespace orvane {

// How the items of one side are grouped into cells.
struct HeatMapShape {
  std::uint32_t groupItems = 1;  // items per group; the last group may hold fewer
  std::uint32_t nCells = 0;      // groups per side
};

// The groups that keep a side of nItems items within maxCells cells: the
// least group size g with ceil(nItems / g) <= maxCells. Throws
// std::invalid_argument for maxCells 0, or groups of more than 65,536 items
// (whose cells' denominators would not fit 64 bits).
HeatMapShape heatMapShape(std::uint32_t nItems, std::uint32_t maxCells);

// Writes the nCells x nCells cells of the heat map of the draws with the
// items in `order` (a permutation of the nItems items) to `means`, row
// after row (symmetric, so either way). Needs draws.nClusterings > 0. The
// draws are copied once with their items permuted, and the pair counts of
// every pair are made (a triangle of 2 or 4 bytes a pair). Throws
// std::invalid_argument when `order` is not a permutation, OutOfMemory,
// Interrupted.
void heatMapCells(const LabelTable& draws, const std::uint32_t* order, HeatMapShape shape,
                  double* means, const InterruptCheck& interrupt = {});

}  // namespace orvane
