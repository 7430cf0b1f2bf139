// The printout of the pair matrix: every entry is what "%4.2f " gives the
// probability of its count, whether the printer copies it from its table of
// texts (filled a run of equal texts at a time) or formats it in place.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>

#include "clustering/pair_probabilities.hpp"

namespace {

// What the printer writes, by formatting every entry where it stands.
std::string formattedEntryByEntry(const PairProbabilities& matrix) {
  std::string text;
  char entry[32];
  for (std::uint32_t i = 0; i < matrix.nItems; ++i) {
    for (std::uint32_t j = 0; j < i; ++j) {
      std::snprintf(entry, sizeof entry, "%4.2f ", matrix.probability(i, j));
      text += entry;
    }
    text += "1.00\n";
  }
  return text;
}

std::string printed(const PairProbabilities& matrix) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  printPairProbabilities(matrix, file);
  std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  const std::size_t n = std::fread(text.data(), 1, text.size(), file);
  std::fclose(file);
  text.resize(n);
  return text;
}

// Counts chosen so that every count from 0 to nClusterings appears (the
// matrix is made large enough), over candidate numbers where the texts
// change at every count, at uneven steps, at a 16- and 32-bit boundary, and
// just below where the printer stops keeping a table.
TEST(PairProbabilities, PrintoutIsEveryEntryFormatted) {
  const std::uint32_t candidates[] = {1, 2, 3, 7, 99, 100, 101, 199, 333, 1000, 4093,
                                      65535, 65536, 70001, (1u << 20) - 1, (1u << 20) + 3};
  for (const std::uint32_t nClusterings : candidates) {
    std::uint32_t nItems = 2;
    while (pairsAmong(nItems) < std::uint64_t{nClusterings} + 1) ++nItems;
    PairProbabilities matrix = allocatePairProbabilities(nClusterings, nItems);
    matrix.withCounts([&](auto* counts) {
      for (std::uint64_t e = 0; e < matrix.nPairs(); ++e)
        counts[e] = static_cast<std::remove_pointer_t<decltype(counts)>>(
            e % (std::uint64_t{nClusterings} + 1));
    });
    ASSERT_EQ(printed(matrix), formattedEntryByEntry(matrix)) << nClusterings << " candidates";
  }
}

}  // namespace
