#include "clustering/least_squares.hpp"

#include <charconv>
#include <cstdio>
#include <limits>
#include <string>

#include "clustering/extended.hpp"

std::uint32_t selectLeastSquares(const Label* clusterings,
                                 const PairProbabilities& pairProbabilities,
                                 std::uint32_t nClusterings, std::uint32_t nItems) {
  Extended bestScore = std::numeric_limits<double>::max();
  std::uint32_t bestIndex = 0;
  for (std::uint32_t k = 0; k < nClusterings; ++k) {
    const Label* labels = clusterings + std::size_t{k} * nItems;
    Extended score = 0;
    for (std::uint32_t i = 1; i < nItems; ++i) {
      const double* row = pairProbabilities.row(i);
      for (std::uint32_t j = 0; j < i; ++j) {
        const Extended d = Extended{labels[i] == labels[j] ? 1.0L : 0.0L} - Extended{row[j]};
        score += d * d;
      }
    }
    if (score < bestScore) {
      bestScore = score;
      bestIndex = k;
    }
  }
  return bestIndex;
}

void printClustering(const Label* labels, std::uint32_t nItems, std::FILE* out) {
  std::string line;
  line.reserve(std::size_t{nItems} * 11 + 1);
  char text[16];
  for (std::uint32_t i = 0; i < nItems; ++i) {
    if (i != 0) line += ' ';
    auto result = std::to_chars(text, text + sizeof text, labels[i]);
    line.append(text, result.ptr);
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}
