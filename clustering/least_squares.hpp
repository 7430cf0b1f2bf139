// Least-squares selection: the candidate whose pairwise associations are
// closest to the pairwise probabilities.
//
// The score of a candidate is the sum over pairs (i, j), i from 1, j below
// i, of (a - p(i, j))^2, with a = 1 where the candidate gives items i and j
// the same label and 0 where not, each term and the running sum formed at
// extended precision in exactly that order; the first candidate with the
// smallest score wins. That is the result returned, found without forming
// most scores:
//  - candidates that group the items alike form the same terms in the same
//    order, so their scores are equal bit for bit and only the first of each
//    distinct partition can win;
//  - K^2 times the exact score, K the number of candidates, is an integer,
//    sum over pairs of (K a - c)^2 with c the pair count; the extended
//    score lies within a proven bound of the exact one, so a partition whose
//    exact score exceeds the least by more than the two bounds can never
//    win;
//  - the partitions that remain are scored at extended precision, term by
//    term in the order above, and compared as the scores of all candidates
//    would be.
#pragma once

#include <cstdint>
#include <cstdio>

#include "clustering/extended.hpp"
#include "clustering/label.hpp"
#include "clustering/pair_probabilities.hpp"
#include "clustering/partitions.hpp"

// Index of the first candidate with the smallest score. Needs
// nClusterings > 0. Throws std::bad_alloc when memory runs out.
std::uint32_t selectLeastSquares(const Partitions& partitions,
                                 const PairProbabilities& pairProbabilities);

// The extended-precision score of distinct partition d, each term and the
// running sum formed as described above.
Extended extendedScore(const Partitions& partitions, const PairProbabilities& pairProbabilities,
                       std::uint32_t d);

// An upper bound on |extended score - exact score| for a candidate whose
// exact score is `exactScore`, over nPairs pairs (nPairs at most 2^52).
Extended scoreErrorBound(Extended exactScore, std::uint64_t nPairs);

// Whether a partition with exact score scaled / K^2 surely scores more at
// extended precision than one with exact score bestScaled / K^2, K being
// nClusterings: whether scaled - bestScaled exceeds K^2 times the two error
// bounds. Needs bestScaled <= scaled < 2^62 and nPairs at most 2^52.
bool canNeverWin(std::uint64_t scaled, std::uint64_t bestScaled, std::uint32_t nClusterings,
                 std::uint64_t nPairs);

// Writes the labels of one candidate as decimal numbers separated by single
// blanks, then a line end, on `out` (standard output in a run), and flushes.
void printClustering(const Label* labels, std::uint32_t nItems, std::FILE* out = stdout);
