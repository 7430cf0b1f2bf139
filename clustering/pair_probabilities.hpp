// The pairwise probability matrix: for every pair of distinct items, the
// fraction of candidates in which the two carry the same label.
//
// The matrix is kept as the exact counts c(i, j) of those candidates, 2 bytes
// a pair below 65,536 candidates and 4 beyond; the probability, a double, is
// formed from a count wherever it is used, by pairProbability, the one
// statement of its rounding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "clustering/extended.hpp"
#include "clustering/partitions.hpp"

// The probability of a pair that shares a cluster in `count` of
// nClusterings candidates: the quotient formed at extended precision and
// rounded to double.
inline double pairProbability(std::uint32_t count, std::uint32_t nClusterings) {
  return static_cast<double>(static_cast<Extended>(count) / static_cast<Extended>(nClusterings));
}

// The number of pairs among n items.
inline std::uint64_t pairsAmong(std::uint64_t n) { return n * (n - (n != 0)) / 2; }

// The strictly lower triangle of an nItems x nItems matrix of counts: row i
// holds the entries for columns 0 to i - 1 and starts at offset i (i - 1) / 2.
// Exactly one of counts16 and counts32 is set: counts16 when nClusterings is
// below 65536.
struct PairProbabilities {
  std::uint32_t nItems = 0;
  std::uint32_t nClusterings = 0;
  std::unique_ptr<std::uint16_t[]> counts16;
  std::unique_ptr<std::uint32_t[]> counts32;

  static std::size_t rowOffset(std::uint32_t i) {
    return std::size_t{i} * (i - std::size_t{i != 0}) / 2;
  }
  std::uint64_t nPairs() const { return pairsAmong(nItems); }
  std::uint32_t count(std::uint32_t i, std::uint32_t j) const {
    const std::size_t e = rowOffset(i) + j;
    return counts16 ? counts16[e] : counts32[e];
  }
  // f applied to whichever table of counts is set, 16- or 32-bit.
  template <class F>
  decltype(auto) withCounts(F&& f) const {
    if (counts16) return f(counts16.get());
    return f(counts32.get());
  }
  double probability(std::uint32_t i, std::uint32_t j) const {
    return pairProbability(count(i, j), nClusterings);
  }
};

// The matrix of nItems items over nClusterings candidates, its counts not
// yet set and its memory not yet touched. Throws std::bad_alloc when it
// cannot be allocated, its size in bytes not being representable included.
PairProbabilities allocatePairProbabilities(std::uint32_t nClusterings, std::uint32_t nItems);

// Sets every count of `matrix`, allocated for the partitions' counts: for
// every pair j < i, the candidates in which items i and j share a cluster.
void countPairProbabilities(const Partitions& partitions, PairProbabilities& matrix);

// Both of the above. Needs nClusterings > 0.
PairProbabilities estimatePairProbabilities(const Partitions& partitions);

// Writes the lower triangle with its diagonal on `err` (standard error in a
// run): line i holds entries (i, 0) to (i, i - 1), each as printf's "%4.2f "
// gives the probability, then "1.00"; the stream is flushed after each line.
// All the memory printing needs is allocated on construction (which throws
// std::bad_alloc when it runs out), so that print itself cannot fail once
// the result line is out.
class PairProbabilityPrinter {
 public:
  explicit PairProbabilityPrinter(const PairProbabilities& matrix);
  void print(std::FILE* err);

 private:
  const PairProbabilities& matrix_;
  // "%4.2f " of every count 0..nClusterings, one every kTextStride bytes, or
  // empty.
  std::vector<char> texts_;
  std::vector<char> line_;  // room for the longest line and a word more
};

// Constructs a printer and prints.
void printPairProbabilities(const PairProbabilities& pairProbabilities, std::FILE* err = stderr);
