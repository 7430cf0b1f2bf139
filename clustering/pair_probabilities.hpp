// The pairwise probability matrix: for every pair of distinct items, the
// fraction of candidates in which the two carry the same label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "clustering/label.hpp"

// The strictly lower triangle of an nItems x nItems matrix: row i holds the
// entries for columns 0 to i - 1 and starts at offset i (i - 1) / 2.
struct PairProbabilities {
  std::unique_ptr<double[]> entries;
  std::uint32_t nItems = 0;
  const double* row(std::uint32_t i) const {
    return entries.get() + std::size_t{i} * (i - std::size_t{i != 0}) / 2;
  }
};

// Entry (i, j) = (number of candidates in which items i and j share a label)
// divided by nClusterings, the quotient formed at extended precision and
// rounded to double. `clusterings` holds nClusterings rows of nItems labels.
// Needs nClusterings > 0. Throws std::bad_alloc when the matrix cannot be
// allocated, its size in bytes not being representable included.
PairProbabilities estimatePairProbabilities(const Label* clusterings, std::uint32_t nClusterings,
                                            std::uint32_t nItems);

// Writes the lower triangle with its diagonal on `err` (standard error in a
// run): line i holds entries (i, 0) to (i, i - 1), each as "%4.2f ", then
// "1.00"; the stream is flushed after each line.
void printPairProbabilities(const PairProbabilities& pairProbabilities, std::uint32_t nItems,
                            std::FILE* err = stderr);
