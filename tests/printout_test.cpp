// The printout of the pair matrix: every entry is what "%4.2f " gives the
// probability of its count, whether the printer copies it from its table of
// texts (filled a run of equal texts at a time) or formats it in place.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <variant>

#include "output.hpp"
#include "run_capture.hpp"

namespace {

using namespace orvane;

// What the printer writes, by formatting every entry where it stands.
template <class Count>
std::string formattedEntryByEntry(const PairCounts<Count>& matrix) {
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

// Counts chosen so that every count from 0 to nClusterings appears (the
// matrix is made large enough), over candidate numbers where the texts
// change at every count, at uneven steps, at a 16- and 32-bit boundary, and
// just below and above where the printer stops keeping a table.
TEST(Printout, EveryEntryAsFormatted) {
  const std::uint32_t candidates[] = {1,
                                      2,
                                      3,
                                      7,
                                      99,
                                      100,
                                      101,
                                      199,
                                      333,
                                      1000,
                                      4093,
                                      65535,
                                      65536,
                                      70001,
                                      (1u << 20) - 1,
                                      (1u << 20) + 3};
  for (const std::uint32_t nClusterings : candidates) {
    std::uint32_t nItems = 2;
    while (pairsAmong(nItems) < std::uint64_t{nClusterings} + 1) ++nItems;
    AnyPairCounts any = allocatePairCounts(nClusterings, nItems);
    const std::string expected = std::visit(
        [&](auto& matrix) {
          for (std::uint64_t e = 0; e < matrix.nPairs(); ++e)
            matrix.counts[e] =
                static_cast<typename std::remove_reference_t<decltype(matrix.counts[0])>>(
                    e % (std::uint64_t{nClusterings} + 1));
          return formattedEntryByEntry(matrix);
        },
        any);
    testing_support::MemoryFile file;
    OutputStream err(file.fd(), "standard error");
    ASSERT_TRUE(printPairProbabilities(any, err));
    ASSERT_EQ(file.contents(), expected) << nClusterings << " candidates";
  }
}

}  // namespace
