// Least-squares selection: the candidate whose pairwise associations are
// closest to the pairwise probabilities.
#pragma once

#include <cstdint>
#include <cstdio>

#include "clustering/label.hpp"
#include "clustering/pair_probabilities.hpp"

// Index of the candidate with the smallest score, the sum over pairs (i, j),
// i from 1, j below i, of (a - entry (i, j))^2 with a = 1 where the candidate
// gives items i and j the same label and 0 where not. Terms and the running
// sum are formed at extended precision in exactly that order and compared
// strictly, so of equal scores the earliest candidate wins. Needs
// nClusterings > 0.
std::uint32_t selectLeastSquares(const Label* clusterings,
                                 const PairProbabilities& pairProbabilities,
                                 std::uint32_t nClusterings, std::uint32_t nItems);

// Writes the labels of one candidate as decimal numbers separated by single
// blanks, then a line end, on `out` (standard output in a run), and flushes.
void printClustering(const Label* labels, std::uint32_t nItems, std::FILE* out = stdout);
