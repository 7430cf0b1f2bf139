#include "clustering/expected_loss.hpp"

#include <cmath>
#include <new>
#include <stdexcept>
#include <variant>

#include "clustering/draw_crossings.hpp"
#include "clustering/entropy_terms.hpp"
#include "clustering/loss_values.hpp"
#include "clustering/member_sums.hpp"
#include "clustering/out_of_memory.hpp"
#include "clustering/partitions.hpp"

namespace orvane {

const char* lossProblem(const Loss& loss) {
  if (loss.kind == LossKind::variationOfInformation) return nullptr;
  if (loss.kind != LossKind::binder) return "the loss must be binder or vi";
  if (!(std::isfinite(loss.a) && loss.a > 0)) return "a must be a finite number above 0";
  if (!(std::isfinite(loss.b) && loss.b > 0)) return "b must be a finite number above 0";
  return nullptr;
}

LossValue binderValue(const WeightPair& weights, UInt128 apartJoins, UInt128 togetherSplits,
                      std::uint32_t nDraws) {
  LossValue value;
  value.apartJoins = apartJoins;
  value.togetherSplits = togetherSplits;
  value.value = nearestQuotient(weights, apartJoins, togetherSplits, nDraws);
  return value;
}

LossValue viValue(Int128 scaled, std::uint32_t nItems, std::uint32_t nDraws, UInt128 nTerms,
                  std::int64_t termBound) {
  LossValue value;
  value.scaled = scaled;
  const std::uint64_t denominator = std::uint64_t{nItems} * nDraws;
  if (denominator == 0) return value;
  // The exact value is at least 0; a fixed-point sum below it is reported as 0.
  value.value =
      scaled > 0 ? nearestQuotient(static_cast<UInt128>(scaled), -kEntropyFractionBits, denominator)
                 : 0.0;
  // The terms' errors, then the rounding to a double (half a unit in the
  // last place, below 2^-53 of the value), enlarged by 2^-20 to cover the
  // roundings of this evaluation.
  const Extended units = static_cast<Extended>(nTerms) * static_cast<Extended>(termBound);
  const Extended bound = units / (static_cast<Extended>(denominator) * 1099511627776.0L) +
                         static_cast<Extended>(value.value) * 0x1p-53L;
  value.errorBound = static_cast<double>(bound * (1.0L + 0x1p-20L));
  return value;
}

UInt128 viTermsOf(std::uint32_t nClusters, std::uint32_t nItems, std::uint32_t nDraws,
                  UInt128 drawClusterTerms) {
  return static_cast<UInt128>(nDraws) * (std::uint64_t{nClusters} + nItems) + drawClusterTerms;
}

namespace {

template <class Id>
std::vector<LossValue> lossesOn(const Partitions<Id>& partitions, const LabelTable& clusterings,
                                const Loss& loss, InterruptPoll& poll) {
  const std::uint32_t k = partitions.nClusterings;
  const std::uint32_t n = partitions.nItems;
  const std::vector<std::uint32_t> weights = partitionWeights(partitions);
  std::vector<LossValue> values;
  values.reserve(clusterings.nClusterings);
  std::vector<std::uint32_t> ids(n);
  DenseRelabeller relabeller;
  auto membersOfRow = [&](std::uint32_t row, std::uint32_t& nClusters) {
    nClusters = relabeller.relabel(clusterings.labels + std::size_t{row} * n, n, ids.data());
    return membersOf(ids.data(), n, nClusters);
  };
  if (loss.kind == LossKind::binder) {
    const WeightPair weightPair(loss.a, loss.b);
    const std::vector<std::uint64_t> joined = joinedPairsOfDraws(partitions);
    UInt128 allJoined = 0;  // sum of c_ij over every pair
    for (std::uint32_t d = 0; d < partitions.nDistinct(); ++d)
      allJoined += static_cast<UInt128>(weights[d]) * joined[d];
    for (std::uint32_t row = 0; row < clusterings.nClusterings; ++row) {
      std::uint32_t nClusters = 0;
      const ClusterMembers z = membersOfRow(row, nClusters);
      UInt128 pairs = 0;
      for (std::uint32_t c = 0; c < nClusters; ++c)
        pairs += std::uint64_t{z.size(c)} * (z.size(c) - 1) / 2;
      const UInt128 together = crossedPairs(z, partitions, weights, poll);
      values.push_back(binderValue(weightPair, allJoined - together, pairs * k - together, k));
    }
    return values;
  }
  const EntropyTerms terms(n);
  const WeightedDrawEntropy drawEntropy =
      weightedDrawEntropy(clusterEntropyOfDraws(partitions, terms), partitions.nClusters, weights);
  const Int128 constant = drawEntropy.terms;
  const UInt128 drawClusterTerms = drawEntropy.nClusters;
  for (std::uint32_t row = 0; row < clusterings.nClusterings; ++row) {
    std::uint32_t nClusters = 0;
    const ClusterMembers z = membersOfRow(row, nClusters);
    Int128 own = 0;
    for (std::uint32_t c = 0; c < nClusters; ++c) own += terms.term(z.size(c));
    const Int128 crossed = crossedEntropy(z, partitions, weights, terms, poll);
    const Int128 scaled = static_cast<Int128>(k) * own + constant - 2 * crossed;
    values.push_back(
        viValue(scaled, n, k, viTermsOf(nClusters, n, k, drawClusterTerms), terms.termBound()));
  }
  return values;
}

}  // namespace

std::vector<LossValue> expectedLoss(const LabelTable& draws, const LabelTable& clusterings,
                                    const Loss& loss, const InterruptCheck& interrupt) {
  if (const char* problem = lossProblem(loss)) throw std::invalid_argument(problem);
  if (draws.nClusterings == 0) throw std::invalid_argument("there are no draws");
  if (clusterings.nItems != draws.nItems)
    throw std::invalid_argument("the clusterings and the draws have different numbers of items");
  InterruptPoll poll(interrupt);
  poll.now();
  if (draws.nItems == 0 || clusterings.nClusterings == 0)
    return std::vector<LossValue>(clusterings.nClusterings);
  const AnyPartitions partitions =
      allocatingAs(Allocation::partitions, [&] { return findPartitions(draws, 1, interrupt); });
  poll.now();
  return allocatingAs(Allocation::lossTables, [&] {
    return std::visit([&](const auto& typed) { return lossesOn(typed, clusterings, loss, poll); },
                      partitions);
  });
}

}  // namespace orvane
