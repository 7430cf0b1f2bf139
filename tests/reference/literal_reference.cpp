#include "reference/literal_reference.hpp"

#include <cstdio>
#include <limits>
#include <sstream>
#include <vector>

namespace reference {

// The transcription is in the x87 80-bit format; a port under test may
// lift this (ORVANE_UNSAFE_LONG_DOUBLE) and see where answers differ.
#ifndef ORVANE_UNSAFE_LONG_DOUBLE
static_assert(std::numeric_limits<long double>::digits == 64);
#endif

std::uint32_t readULong(const std::string& text) {
  std::istringstream in(text);
  std::uint32_t value = 0;
  in >> value;
  return value;
}

RunOutput run(std::istream& candidates, std::uint32_t nClusterings, std::uint32_t nItems,
              bool printProbabilities) {
  RunOutput result;

  // The table, allocated in full, then filled value by value.
  std::vector<std::vector<std::uint32_t>> clusterings(nClusterings,
                                                      std::vector<std::uint32_t>(nItems));
  const std::uint32_t total = nClusterings * nItems;
  std::uint32_t count = 0;
  for (;;) {
    std::uint32_t value;
    candidates >> value;
    if (candidates.fail()) break;
    if (count < total) {
      clusterings[count / nItems][count % nItems] = value;
      ++count;
    } else {
      ++count;
      break;
    }
  }
  if (count != total) {
    result.status = 2;
    result.countMismatch = true;
    return result;
  }
  if (nClusterings == 0) {  // no candidate: the tool's chosen outcome
    result.status = 2;
    return result;
  }

  // The matrix: counts of equal labels, then the division.
  std::vector<std::vector<double>> pairProbabilities(nItems);
  for (std::uint32_t i = 0; i < nItems; ++i) pairProbabilities[i].assign(i, 0.0);
  for (std::uint32_t k = 0; k < nClusterings; ++k)
    for (std::uint32_t i = 1; i < nItems; ++i)
      for (std::uint32_t j = 0; j < i; ++j)
        if (clusterings[k][i] == clusterings[k][j]) pairProbabilities[i][j] += 1.0;
  for (std::uint32_t i = 1; i < nItems; ++i)
    for (std::uint32_t j = 0; j < i; ++j)
      pairProbabilities[i][j] =
          static_cast<double>(static_cast<long double>(pairProbabilities[i][j]) /
                              static_cast<long double>(nClusterings));

  // The selection.
  long double bestScore = 1.7976931348623157e308;
  std::uint32_t bestIndex = 0;
  for (std::uint32_t k = 0; k < nClusterings; ++k) {
    long double score = 0;
    for (std::uint32_t i = 1; i < nItems; ++i)
      for (std::uint32_t j = 0; j < i; ++j) {
        long double a = clusterings[k][i] == clusterings[k][j] ? 1 : 0;
        long double d = a - static_cast<long double>(pairProbabilities[i][j]);
        score += d * d;
      }
    if (score < bestScore) {
      bestScore = score;
      bestIndex = k;
    }
  }

  for (std::uint32_t i = 0; i < nItems; ++i) {
    if (i != 0) result.out += ' ';
    result.out += std::to_string(clusterings[bestIndex][i]);
  }
  result.out += '\n';

  if (printProbabilities) {
    char text[32];
    for (std::uint32_t i = 0; i < nItems; ++i) {
      for (std::uint32_t j = 0; j < i; ++j) {
        std::snprintf(text, sizeof text, "%4.2f ", pairProbabilities[i][j]);
        result.err += text;
      }
      result.err += "1.00\n";
    }
  }
  return result;
}

}  // namespace reference
