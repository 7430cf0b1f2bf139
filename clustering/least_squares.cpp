#include "clustering/least_squares.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "clustering/same_pair_sums.hpp"

namespace {

// The terms a pair can add: (a - p)^2 for a in {0, 1} and p the probability
// of a count c in 0..K, formed from the double p at extended precision
// exactly as the score defines it. Entry a * (K + 1) + c.
std::vector<Extended> termTable(std::uint32_t nClusterings) {
  std::vector<Extended> terms(2 * (std::size_t{nClusterings} + 1));
  for (std::uint32_t a = 0; a < 2; ++a) {
    for (std::uint32_t c = 0; c <= nClusterings; ++c) {
      const Extended d = static_cast<Extended>(a) -
                         static_cast<Extended>(pairProbability(c, nClusterings));
      terms[a * (std::size_t{nClusterings} + 1) + c] = d * d;
    }
  }
  return terms;
}

// Beyond this many candidates a table of terms would be large; the terms are
// then formed where they are added, with the same operations.
constexpr std::uint32_t kMaxTermTable = 1u << 20;

// Up to this many partitions are scored in one pass over the pairs.
constexpr unsigned kScoreGroup = 4;

// The scores of the G distinct partitions ds[0] to ds[G - 1], from the term
// table, to scores[0] to scores[G - 1]. Each score is its own chain of
// additions, in the order of the pairs, of the same terms a lone score
// adds, so each is bit for bit what scoring its partition alone gives; the
// G chains are independent, and interleaving them keeps the adder busy
// where one chain would wait on each addition in turn.
template <class Id, class Count, unsigned G>
void scoreGroupWith(const Partitions& partitions, const Count* counts,
                    const std::vector<Extended>& terms, const std::uint32_t* ds,
                    Extended* scores) {
  const std::uint32_t nItems = partitions.nItems;
  const Extended* joined = terms.data() + std::size_t{partitions.nClusterings} + 1;
  const Extended* separated = terms.data();
  const Id* ids[G];
  Extended score[G];
  for (unsigned g = 0; g < G; ++g) {
    ids[g] = partitions.ids<Id>(ds[g]);
    score[g] = 0;
  }
  for (std::uint32_t i = 1; i < nItems; ++i) {
    const Count* row = counts + PairProbabilities::rowOffset(i);
    Id idI[G];
    for (unsigned g = 0; g < G; ++g) idI[g] = ids[g][i];
    for (std::uint32_t j = 0; j < i; ++j) {
      const Extended join = joined[row[j]];
      const Extended separate = separated[row[j]];
      for (unsigned g = 0; g < G; ++g) score[g] += ids[g][j] == idI[g] ? join : separate;
    }
  }
  for (unsigned g = 0; g < G; ++g) scores[g] = score[g];
}

template <class Id, class Count>
void scoreGroupOf(const Partitions& partitions, const Count* counts,
                  const std::vector<Extended>& terms, const std::uint32_t* ds, unsigned n,
                  Extended* scores) {
  switch (n) {
    case 1: return scoreGroupWith<Id, Count, 1>(partitions, counts, terms, ds, scores);
    case 2: return scoreGroupWith<Id, Count, 2>(partitions, counts, terms, ds, scores);
    case 3: return scoreGroupWith<Id, Count, 3>(partitions, counts, terms, ds, scores);
    default: return scoreGroupWith<Id, Count, kScoreGroup>(partitions, counts, terms, ds, scores);
  }
}

// The scores of the n (1 to kScoreGroup) distinct partitions ds[0] to
// ds[n - 1], from the term table.
void scoreGroup(const Partitions& partitions, const PairProbabilities& matrix,
                const std::vector<Extended>& terms, const std::uint32_t* ds, unsigned n,
                Extended* scores) {
  matrix.withCounts([&](const auto* counts) {
    withIdType(partitions, [&](auto id) {
      scoreGroupOf<decltype(id)>(partitions, counts, terms, ds, n, scores);
    });
  });
}

// The score of distinct partition d, each probability formed where it is
// used (no table).
template <class Id, class Count>
Extended scoreWith(const Partitions& partitions, const Count* counts, std::uint32_t d) {
  const std::uint32_t nItems = partitions.nItems;
  const std::uint32_t nClusterings = partitions.nClusterings;
  const Id* ids = partitions.ids<Id>(d);
  Extended score = 0;
  for (std::uint32_t i = 1; i < nItems; ++i) {
    const Count* row = counts + PairProbabilities::rowOffset(i);
    for (std::uint32_t j = 0; j < i; ++j) {
      const Extended a = ids[j] == ids[i] ? 1.0L : 0.0L;
      const Extended diff = a - static_cast<Extended>(pairProbability(row[j], nClusterings));
      score += diff * diff;
    }
  }
  return score;
}

Extended scoreOf(const Partitions& partitions, const PairProbabilities& matrix, std::uint32_t d) {
  return matrix.withCounts([&](const auto* counts) {
    return withIdType(partitions,
                      [&](auto id) { return scoreWith<decltype(id)>(partitions, counts, d); });
  });
}

template <class Count>
std::uint64_t sumOfSquares(const Count* counts, std::uint64_t nPairs) {
  std::uint64_t sum = 0;
  for (std::uint64_t e = 0; e < nPairs; ++e) sum += std::uint64_t{counts[e]} * counts[e];
  return sum;
}

// The exact range: K^2 nPairs below 2^62 keeps every scaled score and every
// partial sum of pair counts exact in 64 bits, and nPairs at most 2^52 keeps
// the error bound's constants valid. Only inputs near the limits of memory
// fall outside; there every distinct partition is scored.
bool exactRange(std::uint32_t nClusterings, std::uint64_t nPairs) {
  const std::uint64_t k = nClusterings;
  return nPairs <= (std::uint64_t{1} << 52) && nPairs < (std::uint64_t{1} << 62) / k / k;
}

}  // namespace

// The error bound.
//
// Let u = 2^-64 and v = 2^-53, the unit roundoffs of extended precision and
// of double. For a pair with count c of K candidates, p = c / K is exact;
// (long double)c and (long double)K are exact (both below 2^64), the
// quotient q = p (1 + d1), |d1| <= u, and the double p' = q (1 + d2),
// |d2| <= v; c / K is 0 or at least 2^-32, so nothing underflows. So
// |p' - p| <= e p <= e with e = u + v + uv, and p' lies in [0, 1].
//  - a = 0: the difference 0 - p' = -p' is exact; the term t' = p'^2 (1 + d4),
//    |d4| <= u, against t = p^2: |t' - t| <= |p' - p| (p' + p) + u p'^2
//    <= 2e + u.
//  - a = 1: the difference f' = (1 - p') (1 + d3), |d3| <= u, against
//    f = 1 - p: |f' - f| <= |p' - p| + u <= e + u, with f, f' in [0, 1]; the
//    term t' = f'^2 (1 + d4): |t' - t| <= |f' - f| (f' + f) + u <= 2e + 3u.
// Every term is then within tau = 2e + 3u <= 2^-52 + 2^-61 of its exact value.
//
// The running sum s'_m = (s'_{m-1} + t'_m)(1 + r_m), |r_m| <= u, over M
// terms, all t'_m >= 0, so the s'_m never decrease and each step errs by at
// most u (s'_{m-1} + t'_m) <= u s'_m / (1 - u) <= u s'_M / (1 - u). With
// T' = sum of the t'_m and g = M u / (1 - u): |s'_M - T'| <= g s'_M, so
// s'_M <= T' / (1 - g) and |s'_M - T'| <= h T' with h = g / (1 - g). With
// S the exact score, |T' - S| <= M tau, so
//     |s'_M - S| <= B(S) = M tau + h (S + M tau).
// For M <= 2^52, g <= 2^-12 (1 + 2u) and h <= M u (1 + 2^-10), used below.
//
// A partition d can never win against the partition b of least exact score
// when S_d - B(S_d) > S_b + B(S_b): then s'_d > s'_b, so d's score is not
// the least. With E = K^2 S (an integer), that is
//     E_d - E_b > 2 K^2 M tau (1 + h) + h (E_d + E_b).
// The right side is evaluated in extended precision with a handful of
// roundings of relative size u each, and then enlarged by the factor
// 1 + 2^-32, which covers them; the left side is an integer below 2^63,
// exact in extended precision.
namespace {

// M, tau and the bound on h above, for M = nPairs.
struct BoundConstants {
  Extended m, tau, h;
};
BoundConstants boundConstants(std::uint64_t nPairs) {
  const Extended tau = std::ldexp(1.0L, -52) + std::ldexp(1.0L, -61);
  const Extended m = static_cast<Extended>(nPairs);
  const Extended h = m * std::ldexp(1.0L, -64) * (1.0L + std::ldexp(1.0L, -10));
  return {m, tau, h};
}

// The enlargement that covers the roundings of evaluating a limit.
const Extended kEvaluationAllowance = 1.0L + std::ldexp(1.0L, -32);

}  // namespace

Extended scoreErrorBound(Extended exactScore, std::uint64_t nPairs) {
  const auto [m, tau, h] = boundConstants(nPairs);
  return (m * tau + h * (exactScore + m * tau)) * kEvaluationAllowance;
}

bool canNeverWin(std::uint64_t scaled, std::uint64_t bestScaled, std::uint32_t nClusterings,
                 std::uint64_t nPairs) {
  const auto [m, tau, h] = boundConstants(nPairs);
  const Extended k = static_cast<Extended>(nClusterings);
  const Extended sum = static_cast<Extended>(scaled + bestScaled);
  const Extended limit = (2.0L * (k * k) * m * tau * (1.0L + h) + h * sum) * kEvaluationAllowance;
  return static_cast<Extended>(scaled - bestScaled) > limit;
}

Extended extendedScore(const Partitions& partitions, const PairProbabilities& pairProbabilities,
                       std::uint32_t d) {
  return scoreOf(partitions, pairProbabilities, d);
}

std::uint32_t selectLeastSquares(const Partitions& partitions,
                                 const PairProbabilities& pairProbabilities) {
  const std::uint32_t nClusterings = partitions.nClusterings;
  const std::uint64_t nPairs = pairProbabilities.nPairs();
  const std::uint32_t nDistinct = partitions.nDistinct();
  // One partition, or no pair to score: every score is the same.
  if (nDistinct == 1 || nPairs == 0) return 0;

  // The distinct partitions that may win, in order of first appearance.
  std::vector<std::uint32_t> contenders;
  if (exactRange(nClusterings, nPairs)) {
    const SamePairSums sums = sumSamePairCounts(partitions, pairProbabilities);
    // K^2 S = sum over pairs of (K a - c)^2
    //       = sum of c^2 + sum over joined pairs of (K^2 - 2 K c).
    const std::uint64_t squares = pairProbabilities.withCounts(
        [&](const auto* counts) { return sumOfSquares(counts, nPairs); });
    const std::uint64_t k = nClusterings;
    std::vector<std::uint64_t> scaled(nDistinct);
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    for (std::uint32_t d = 0; d < nDistinct; ++d) {
      scaled[d] = squares + k * k * sums.nSamePairs[d] - 2 * k * sums.countSums[d];
      if (scaled[d] < best) best = scaled[d];
    }
    for (std::uint32_t d = 0; d < nDistinct; ++d) {
      if (!canNeverWin(scaled[d], best, nClusterings, nPairs)) contenders.push_back(d);
    }
  } else {
    for (std::uint32_t d = 0; d < nDistinct; ++d) contenders.push_back(d);
  }
  if (contenders.size() == 1) return partitions.firstCandidate[contenders[0]];

  // As the scores of all candidates would be compared: from the largest
  // finite double, strictly less wins. Scores are finite sums of at most
  // 2^52 terms in [0, 1], never a NaN; partitions left out score more than
  // some contender, and later copies of a partition tie with its first.
  const std::vector<Extended> terms =
      nClusterings < kMaxTermTable ? termTable(nClusterings) : std::vector<Extended>{};
  Extended bestScore = std::numeric_limits<double>::max();
  std::uint32_t bestIndex = 0;
  for (std::size_t first = 0; first < contenders.size(); first += kScoreGroup) {
    const auto n =
        static_cast<unsigned>(std::min<std::size_t>(kScoreGroup, contenders.size() - first));
    Extended scores[kScoreGroup];
    if (terms.empty()) {
      for (unsigned g = 0; g < n; ++g)
        scores[g] = scoreOf(partitions, pairProbabilities, contenders[first + g]);
    } else {
      scoreGroup(partitions, pairProbabilities, terms, contenders.data() + first, n, scores);
    }
    for (unsigned g = 0; g < n; ++g) {
      if (scores[g] < bestScore) {
        bestScore = scores[g];
        bestIndex = partitions.firstCandidate[contenders[first + g]];
      }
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
