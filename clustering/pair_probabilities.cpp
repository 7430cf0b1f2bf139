#include "clustering/pair_probabilities.hpp"

#include <cstdio>
#include <new>
#include <string>

#include "clustering/extended.hpp"

namespace {

std::unique_ptr<double[]> allocateTriangle(std::uint32_t nItems) {
  const std::uint64_t pairs = std::uint64_t{nItems} * (nItems - std::uint64_t{nItems != 0}) / 2;
  if (pairs > SIZE_MAX / sizeof(double)) throw std::bad_alloc();
  double* entries = new (std::nothrow) double[static_cast<std::size_t>(pairs)]();
  if (entries == nullptr) throw std::bad_alloc();
  return std::unique_ptr<double[]>(entries);
}

}  // namespace

PairProbabilities estimatePairProbabilities(const Label* clusterings, std::uint32_t nClusterings,
                                            std::uint32_t nItems) {
  PairProbabilities matrix;
  matrix.nItems = nItems;
  matrix.entries = allocateTriangle(nItems);
  double* entries = matrix.entries.get();

  // Counting in doubles is exact: every count is at most 2^32 - 1 < 2^53.
  for (std::uint32_t k = 0; k < nClusterings; ++k) {
    const Label* labels = clusterings + std::size_t{k} * nItems;
    double* entry = entries;
    for (std::uint32_t i = 1; i < nItems; ++i) {
      const Label li = labels[i];
      for (std::uint32_t j = 0; j < i; ++j) entry[j] += (labels[j] == li) ? 1.0 : 0.0;
      entry += i;
    }
  }
  const Extended divisor = static_cast<Extended>(nClusterings);
  const std::size_t pairs = std::size_t{nItems} * (nItems - std::size_t{nItems != 0}) / 2;
  for (std::size_t e = 0; e < pairs; ++e) {
    entries[e] = static_cast<double>(static_cast<Extended>(entries[e]) / divisor);
  }
  return matrix;
}

void printPairProbabilities(const PairProbabilities& pairProbabilities, std::uint32_t nItems,
                            std::FILE* err) {
  std::string line;
  char text[32];
  for (std::uint32_t i = 0; i < nItems; ++i) {
    line.clear();
    const double* row = pairProbabilities.row(i);
    for (std::uint32_t j = 0; j < i; ++j) {
      int n = std::snprintf(text, sizeof text, "%4.2f ", row[j]);
      line.append(text, static_cast<std::size_t>(n));
    }
    line += "1.00\n";
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
  }
}
