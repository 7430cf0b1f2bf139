// For each distinct partition: how many pairs of items it puts in one
// cluster, and the sum of the pair counts c(i, j) over those pairs. These
// two exact integers give its exact least-squares score.
//
// Summing over a partition's pairs directly costs one look-up per pair in a
// cluster. A candidate in a chain is mostly its predecessor, so the sum is
// usually found from the predecessor's instead: only the pairs that one of
// the two partitions joins and the other separates change it, and those are
// the pairs between different cells of the table that crosses the two
// partitions' clusters (cells in one cluster of the predecessor but in
// different clusters now, or the other way about). The cheaper of the two
// ways is taken for each partition; both give the same integer.
#pragma once

#include <cstdint>
#include <vector>

#include "clustering/pair_probabilities.hpp"
#include "clustering/partitions.hpp"

struct SamePairSums {
  std::vector<std::uint64_t> nSamePairs;  // per distinct partition
  std::vector<std::uint64_t> countSums;   // per distinct partition
};

// Needs nClusterings x nPairs below 2^62, so that every sum, partial sums
// included, is exact in 64 bits. Throws std::bad_alloc when memory runs out.
SamePairSums sumSamePairCounts(const Partitions& partitions,
                               const PairProbabilities& pairProbabilities);

// The same sums, one pair at a time: the oracle for tests.
SamePairSums sumSamePairCountsDirectly(const Partitions& partitions,
                                       const PairProbabilities& pairProbabilities);
