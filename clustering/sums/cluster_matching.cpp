#include "clustering/sums/cluster_matching.hpp"
#include "clustering/sums/sum_plan.hpp"
#include "clustering/word_vectors.hpp"

#include <immintrin.h>

#include <algorithm>

namespace orvane {

namespace {

// Per 64 labels from `labels` on (n of them), the bits of those equal to
// `label`, in order: the first such label is the lowest bit of the first
// word not 0. Lanes past n are not read (masked loads), so the labels may end
// the array.
[[gnu::target("avx2")]] std::uint32_t findLabelAvx2(const Label* labels, std::uint32_t n,
                                                    Label label) {
  const __m256i key = _mm256_set1_epi32(static_cast<int>(label));
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (std::uint32_t start = 0; start < n; start += 64) {
    std::uint64_t found = 0;
    const std::uint32_t end = std::min(n, start + 64);
    for (std::uint32_t a = start; a < end; a += 8) {
      __m256i v;
      __m256i within = _mm256_set1_epi32(-1);
      if (a + 8 <= end) {
        v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(labels + a));
      } else {
        within = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(end - a)), lane);
        v = _mm256_maskload_epi32(reinterpret_cast<const int*>(labels + a), within);
      }
      const __m256i equal = _mm256_and_si256(_mm256_cmpeq_epi32(v, key), within);
      found |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(equal)))}
               << (a - start);
    }
    if (found != 0) return start + static_cast<std::uint32_t>(__builtin_ctzll(found));
  }
  return n;
}

// The bits of the 32 items from idsR, idsD on whose match (looked up in the
// two halves of the table) differs from their id in idsD.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint32_t differingItems(
    const std::uint8_t* idsR, const std::uint8_t* idsD, __m256i lowTable, __m256i highTable,
    __m256i fifteen) {
  const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idsR));
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idsD));
  const __m256i index = _mm256_and_si256(r, fifteen);
  const __m256i expected =
      _mm256_blendv_epi8(_mm256_shuffle_epi8(lowTable, index),
                         _mm256_shuffle_epi8(highTable, index), _mm256_cmpgt_epi8(r, fifteen));
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(expected, d)));
}

// The items i below n with match[idsR[i]] != idsD[i] (ids of one byte,
// idsR below 32, match[a] byte a % 8 of matchWords[a / 8]), written to
// `moved` in order; returns how many. The match of each of 32 items is
// looked up in the 32-byte table by two byte shuffles, and the items that
// differ are read off a bit mask.
[[gnu::target("avx2")]] std::uint32_t findMovedAvx2(const std::uint8_t* idsR,
                                                    const std::uint8_t* idsD, std::uint32_t n,
                                                    const std::uint64_t (&matchWords)[4],
                                                    std::uint32_t* moved) {
  // The table from its words: a vector load of bytes just stored one by one
  // would wait for the stores.
  const __m128i low = vectorOfWords(matchWords[0], matchWords[1]);
  const __m128i high = vectorOfWords(matchWords[2], matchWords[3]);
  const __m256i lowTable = _mm256_broadcastsi128_si256(low);
  const __m256i highTable = _mm256_broadcastsi128_si256(high);
  const __m256i fifteen = _mm256_set1_epi8(15);
  std::uint32_t count = 0, i = 0;
  for (; i + 32 <= n; i += 32) {
    for (std::uint32_t differ = differingItems(idsR + i, idsD + i, lowTable, highTable, fifteen);
         differ != 0; differ &= differ - 1)
      moved[count++] = i + static_cast<std::uint32_t>(__builtin_ctz(differ));
  }
  if (i != n && n >= 32) {
    // The last 32 items, less those already seen.
    const std::uint32_t from = n - 32;
    for (std::uint32_t differ =
             differingItems(idsR + from, idsD + from, lowTable, highTable, fifteen) >> (i - from);
         differ != 0; differ &= differ - 1)
      moved[count++] = i + static_cast<std::uint32_t>(__builtin_ctz(differ));
    i = n;
  }
  for (; i < n; ++i) {
    moved[count] = i;
    count += static_cast<std::uint8_t>(matchWords[idsR[i] / 8] >> (idsR[i] % 8 * 8)) != idsD[i];
  }
  return count;
}

}  // namespace

template <class Id>
void ClusterMatching<Id>::match(const Crossing<Id>& x, const Label* labelsR, const Label* labelsD) {
  const std::uint64_t few = x.nItems / sum_thresholds::kGoodMatchDivisor;
  auto leavesFew = [&] {
    findMoved(x);
    return moved_.size() <= few;
  };
  if (matchByLabels(x, labelsR, labelsD) && leavesFew()) return;
  matchIdentically(x);
  if (leavesFew()) return;
  if (matchByVote(x) && leavesFew()) return;
  matchLargestCells(x, numberings_.number(x, cheapestNumbering(x.nCellsAtMost(), x.nItems)));
  findMoved(x);
}

template <class Id>
void ClusterMatching<Id>::clearMatching(const Crossing<Id>& x) {
  matchOfR_.assign(x.nR, kNone);
  matchOfD_.assign(x.nD, kNone);
}

// Labels differ between the clusters of one candidate, so the matching is
// one to one. False, with no matching made, where the clusters are too many
// to compare pairwise.
template <class Id>
bool ClusterMatching<Id>::matchByLabels(const Crossing<Id>& x, const Label* labelsR,
                                        const Label* labelsD) {
  if (x.nCellsAtMost() > sum_thresholds::kMaxLabelPairs) return false;
  clearMatching(x);
  for (std::uint32_t b = 0; b < x.nD; ++b) {
    // Mostly the clusters keep their order of first appearance too.
    std::uint32_t a = b;
    if (b >= x.nR || labelsR[b] != labelsD[b]) {
      if (avx2_) {
        a = findLabelAvx2(labelsR, x.nR, labelsD[b]);
      } else {
        a = 0;
        while (a < x.nR && labelsR[a] != labelsD[b]) ++a;
      }
    }
    if (a == x.nR) continue;
    matchOfR_[a] = b;
    matchOfD_[b] = a;
  }
  return true;
}

template <class Id>
void ClusterMatching<Id>::matchIdentically(const Crossing<Id>& x) {
  clearMatching(x);
  for (std::uint32_t a = 0; a < std::min(x.nR, x.nD); ++a) matchOfR_[a] = matchOfD_[a] = a;
}

// Each r-cluster votes with its first few items for the d-cluster most of
// them are in; the r-clusters are taken in order of how sure the vote is,
// each matched unless its d-cluster is taken. One moved item among the
// first of a cluster does not mislead it. False, with no matching made,
// where the vote table would be too large.
template <class Id>
bool ClusterMatching<Id>::matchByVote(const Crossing<Id>& x) {
  constexpr std::uint32_t kVoters = sum_thresholds::kVoters;
  if (x.nCellsAtMost() > sum_thresholds::kMaxVoteCells) return false;
  clearMatching(x);
  votes_.assign(static_cast<std::size_t>(x.nCellsAtMost()), 0);
  voters_.assign(x.nR, 0);
  std::uint32_t undecided = x.nR;
  for (std::uint32_t i = 0; i < x.nItems && undecided != 0; ++i) {
    const std::uint32_t a = x.idsR[i];
    if (voters_[a] == kVoters) continue;
    ++votes_[x.slot(i)];
    if (++voters_[a] == kVoters) --undecided;
  }
  // Each r-cluster's choice and its votes, surest first.
  bySureness_.resize(x.nR);
  choice_.resize(x.nR);
  for (std::uint32_t a = 0; a < x.nR; ++a) {
    const std::uint32_t* row = votes_.data() + std::size_t{a} * x.nD;
    const auto best = static_cast<std::uint32_t>(std::max_element(row, row + x.nD) - row);
    choice_[a] = std::uint64_t{row[best]} << 32 | best;
    bySureness_[a] = a;
  }
  std::sort(bySureness_.begin(), bySureness_.end(), [&](std::uint32_t u, std::uint32_t v) {
    return (choice_[u] >> 32) != (choice_[v] >> 32) ? (choice_[u] >> 32) > (choice_[v] >> 32)
                                                    : u < v;
  });
  for (std::uint32_t a : bySureness_) {
    const auto b = static_cast<std::uint32_t>(choice_[a]);
    if ((choice_[a] >> 32) == 0 || matchOfD_[b] != kNone) continue;
    matchOfR_[a] = b;
    matchOfD_[b] = a;
  }
  return true;
}

// Each cell matched, largest first, unless a larger one took its cluster on
// either side.
template <class Id>
void ClusterMatching<Id>::matchLargestCells(const Crossing<Id>& x, const CrossingCells& cells) {
  const std::uint32_t nCells = cells.nCells();
  cellsBySize_.resize(nCells);
  for (std::uint32_t cell = 0; cell < nCells; ++cell) cellsBySize_[cell] = cell;
  std::sort(cellsBySize_.begin(), cellsBySize_.end(), [&](std::uint32_t u, std::uint32_t v) {
    return cells.size[u] != cells.size[v] ? cells.size[u] > cells.size[v] : u < v;
  });
  clearMatching(x);
  for (std::uint32_t cell : cellsBySize_) {
    const std::uint32_t a = cells.clusterInReference[cell];
    const std::uint32_t b = cells.clusterInPartition[cell];
    if (matchOfR_[a] != kNone || matchOfD_[b] != kNone) continue;
    matchOfR_[a] = b;
    matchOfD_[b] = a;
  }
}

template <class Id>
void ClusterMatching<Id>::findMoved(const Crossing<Id>& x) {
  moved_.resize(x.nItems);
  std::uint32_t n = 0;
  if constexpr (sizeof(Id) == 1) {
    if (avx2_ && x.nR <= 32 && x.nD < 255) {
      // Byte a of the table: the d-cluster matched to r-cluster a, 255
      // (no id of one byte here) for none.
      std::uint64_t match[4] = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0},
                                ~std::uint64_t{0}};
      for (std::uint32_t a = 0; a < x.nR; ++a) {
        if (matchOfR_[a] == kNone) continue;
        const unsigned shift = a % 8 * 8;
        match[a / 8] =
            (match[a / 8] & ~(std::uint64_t{0xff} << shift)) | std::uint64_t{matchOfR_[a]} << shift;
      }
      n = findMovedAvx2(x.idsR, x.idsD, x.nItems, match, moved_.data());
      moved_.resize(n);
      return;
    }
  }
  // Picked out without a branch on the item: each is written at the next
  // free entry, which is kept only when it moved.
  std::uint32_t* const moved = moved_.data();
  const std::uint32_t* const match = matchOfR_.data();
  const Id* const idsR = x.idsR;
  const Id* const idsD = x.idsD;
  const std::uint32_t nItems = x.nItems;
  for (std::uint32_t i = 0; i < nItems; ++i) {
    moved[n] = i;
    n += match[idsR[i]] != idsD[i];
  }
  moved_.resize(n);
}

template class ClusterMatching<std::uint8_t>;
template class ClusterMatching<std::uint16_t>;
template class ClusterMatching<std::uint32_t>;

}  // namespace orvane
