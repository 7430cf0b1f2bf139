// The tool's core against the literal reference, byte for byte, on
// generated inputs: tiny ones where distinct partitions often tie, chain-like
// draws, repeated partitions, extreme label values, counts just past 2,000
// where the two roundings of a probability start to differ, whitespace
// variety and malformed tails.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reference/literal_reference.hpp"
#include "run_capture.hpp"

namespace {

using Partition = std::vector<Label>;

struct Input {
  std::vector<Partition> candidates;
  std::uint32_t nItems = 0;
};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }

  // Any labels from a small alphabet: ties between distinct partitions are
  // common at these sizes.
  Input tiny() {
    Input input;
    input.nItems = 1 + below(7);
    const std::uint32_t nClusterings = 1 + below(7), nLabels = 1 + below(4);
    for (std::uint32_t k = 0; k < nClusterings; ++k) {
      Partition p(input.nItems);
      for (Label& label : p) label = below(nLabels);
      input.candidates.push_back(p);
    }
    return input;
  }

  // A base partition; each draw moves a few items, sometimes merges two
  // clusters, and is written with fresh label values.
  Input chain(std::uint32_t nClusterings, std::uint32_t nItems, std::uint32_t nClusters) {
    Input input;
    input.nItems = nItems;
    Partition state(nItems);
    for (Label& label : state) label = below(nClusters);
    for (std::uint32_t k = 0; k < nClusterings; ++k) {
      const std::uint32_t moves = below(3);
      for (std::uint32_t m = 0; m < moves; ++m) state[below(nItems)] = below(nClusters);
      if (below(10) == 0) {
        const Label from = below(nClusters), to = below(nClusters);
        for (Label& label : state) label = label == from ? to : label;
      }
      input.candidates.push_back(relabel(state));
    }
    return input;
  }

  // The same few partitions again and again, under different label values.
  Input repeated() {
    Input input;
    input.nItems = 2 + below(9);
    std::vector<Partition> distinct(1 + below(4), Partition(input.nItems));
    for (Partition& p : distinct)
      for (Label& label : p) label = below(3);
    const std::uint32_t nClusterings = 2 + below(30);
    for (std::uint32_t k = 0; k < nClusterings; ++k)
      input.candidates.push_back(relabel(distinct[below(static_cast<std::uint32_t>(distinct.size()))]));
    return input;
  }

  // Maps each label to a random value, the extremes of the range included.
  Partition relabel(const Partition& p) {
    std::vector<Label> values(64);
    for (Label& v : values) {
      switch (below(4)) {
        case 0: v = 4294967295u - below(3); break;
        case 1: v = below(5); break;
        default: v = static_cast<Label>(rng_()); break;
      }
    }
    Partition out(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) out[i] = values[p[i] % 64];
    return out;
  }

  // The labels as text, with whitespace of every kind between them and, now
  // and then, a sign, leading zeros, or one value too few or too many, or a
  // malformed tail.
  std::string write(const Input& input, bool vary) {
    static const char* const separators[] = {" ", "  ", "\t", "\n", "\r\n", "\v", "\f"};
    std::string text;
    std::size_t n = 0;
    for (const Partition& p : input.candidates) {
      for (std::size_t i = 0; i < p.size(); ++i, ++n) {
        if (n != 0) text += vary ? separators[below(7)] : (i == 0 ? "\n" : " ");
        if (vary && below(20) == 0) text += p[i] == 0 ? "-" : "+";
        if (vary && below(20) == 0) text += "00";
        text += std::to_string(p[i]);
      }
    }
    if (vary) {
      switch (below(12)) {
        case 0: text += " 5"; break;                 // one surplus value
        case 1: text += " x"; break;                 // a tail that is never read
        case 2: text += "abc"; break;                // letters glued to the last value
        case 3: {                                    // one value too few
          std::size_t cut = text.find_last_of(" \t\n\r\v\f");
          if (cut != std::string::npos) text.resize(cut);
          break;
        }
        case 4: text += " 4294967296"; break;
        default: text += below(2) ? "\n" : ""; break;
      }
    }
    return text;
  }

 private:
  std::mt19937 rng_;
};

// Runs both on `text` and requires the same bytes and status.
void expectSameRun(const std::string& text, std::uint32_t nClusterings, std::uint32_t nItems,
                   bool printProbabilities, std::size_t blockBytes) {
  std::istringstream in(text);
  const reference::RunOutput expected = reference::run(in, nClusterings, nItems,
                                                       printProbabilities);
  const testing_support::Captured actual = testing_support::runOnBytes(
      text, nClusterings, nItems, printProbabilities, blockBytes);
  ASSERT_EQ(actual.status, expected.status) << text;
  ASSERT_EQ(actual.out, expected.out) << text;
  if (expected.countMismatch) {
    ASSERT_NE(actual.err.find("count == nClusterings * nItems"), std::string::npos);
  } else if (expected.status == 0) {
    ASSERT_EQ(actual.err, expected.err) << text;
  }
}

void expectSameRun(Generator& g, const Input& input, bool vary) {
  const std::string text = g.write(input, vary);
  const auto nClusterings = static_cast<std::uint32_t>(input.candidates.size());
  expectSameRun(text, nClusterings, input.nItems, g.below(2) == 0, vary ? 1 + g.below(9) : 0);
}

TEST(Differential, TinyInputsWithTies) {
  Generator g(1);
  for (int n = 0; n < 3000; ++n) ASSERT_NO_FATAL_FAILURE(expectSameRun(g, g.tiny(), n % 3 == 0));
}

TEST(Differential, ChainLikeDraws) {
  Generator g(2);
  for (int n = 0; n < 300; ++n) {
    Input input = g.chain(1 + g.below(60), 1 + g.below(40), 1 + g.below(6));
    ASSERT_NO_FATAL_FAILURE(expectSameRun(g, input, n % 4 == 0));
  }
}

TEST(Differential, RepeatedPartitions) {
  Generator g(3);
  for (int n = 0; n < 500; ++n) ASSERT_NO_FATAL_FAILURE(expectSameRun(g, g.repeated(), n % 4 == 0));
}

// Just past 2,000 candidates the extended-precision quotient rounded to
// double first differs from the directly rounded double one.
TEST(Differential, TwoThousandCandidates) {
  Generator g(4);
  for (int n = 0; n < 12; ++n) {
    Input input = g.chain(2000 + g.below(301), 2 + g.below(7), 2 + g.below(3));
    ASSERT_NO_FATAL_FAILURE(expectSameRun(g, input, false));
  }
}

// Exact arithmetic ties candidates 0, 2, 3, 4 and 5 at 43/36; the rounding
// of the extended-precision sums picks candidate 2.
TEST(Differential, RoundingDecidesAnExactTie) {
  const std::string text = "0 0 1 0\n1 1 1 1\n0 1 1 0\n1 0 0 1\n1 1 0 0\n1 1 0 0\n";
  const testing_support::Captured run = testing_support::runOnBytes(text, 6, 4, false);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "0 1 1 0\n");
  ASSERT_NO_FATAL_FAILURE(expectSameRun(text, 6, 4, true, 0));
}

}  // namespace
