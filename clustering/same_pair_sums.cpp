#include "clustering/same_pair_sums.hpp"
#include "clustering/large_arrays.hpp"
#include "clustering/widths.hpp"
#include "clustering/word_vectors.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

namespace orvane {

namespace {

// Crossing tables of at most this many cells (and few of them per item) are
// numbered by counting, of at most kMaxIndexedCells through a table indexed
// by the two clusters, larger ones through a hash table.
constexpr std::uint64_t kMaxCountedCells = 1024;
constexpr std::uint64_t kMaxIndexedCells = std::uint64_t{1} << 16;
// Forced (in tests), the first two serve larger tables too, up to these.
constexpr std::uint64_t kMaxForcedCountedCells = std::uint64_t{1} << 16;
constexpr std::uint64_t kMaxForcedIndexedCells = std::uint64_t{1} << 22;

// The table that crosses a reference partition r with a partition d: one
// cell for each pair of a cluster of r and a cluster of d that share items.
// What every numbering strategy returns.
struct CrossingCells {
  std::vector<std::uint32_t> clusterInReference;  // per cell
  std::vector<std::uint32_t> clusterInPartition;  // per cell
  std::vector<std::uint64_t> size;                // per cell: how many items it holds
  std::vector<std::uint32_t> cellOfItem;          // per item

  std::uint32_t nCells() const { return static_cast<std::uint32_t>(size.size()); }
  void clear() {
    clusterInReference.clear();
    clusterInPartition.clear();
    size.clear();
  }
  std::uint32_t add(std::uint32_t a, std::uint32_t b, std::uint64_t n) {
    clusterInReference.push_back(a);
    clusterInPartition.push_back(b);
    size.push_back(n);
    return nCells() - 1;
  }
  // The sizes, from cellOfItem.
  void countSizes(std::uint32_t nItems) {
    std::fill(size.begin(), size.end(), 0);
    for (std::uint32_t i = 0; i < nItems; ++i) ++size[cellOfItem[i]];
  }
};

// The ids of the two partitions, and their cluster counts.
template <class Id>
struct Crossing {
  const Id* idsR;
  const Id* idsD;
  std::uint32_t nR, nD, nItems;
  std::uint64_t nCellsAtMost() const { return std::uint64_t{nR} * nD; }
  std::size_t slot(std::uint32_t i) const { return std::size_t{idsR[i]} * nD + idsD[i]; }
};

// Few cells: the items of every possible cell counted in a table cleared
// for each partition, in four interleaved counts so that neighbouring items
// of one cell do not wait on each other's increment; then the cells that
// have items are numbered.
class CountedCells {
 public:
  template <class Id>
  void number(const Crossing<Id>& x, CrossingCells& cells) {
    const auto nSlots = static_cast<std::size_t>(x.nCellsAtMost());
    counts_.assign(nSlots * 4, 0u);
    std::uint32_t* const counts = counts_.data();
    std::uint32_t i = 0;
    for (; i + 4 <= x.nItems; i += 4) {
      ++counts[x.slot(i) * 4];
      ++counts[x.slot(i + 1) * 4 + 1];
      ++counts[x.slot(i + 2) * 4 + 2];
      ++counts[x.slot(i + 3) * 4 + 3];
    }
    for (; i < x.nItems; ++i) ++counts[x.slot(i) * 4];
    slotCell_.resize(nSlots);
    cells.clear();
    for (std::size_t slot = 0; slot < nSlots; ++slot) {
      const std::uint32_t* q = counts + slot * 4;
      const std::uint64_t n = std::uint64_t{q[0]} + q[1] + q[2] + q[3];
      if (n == 0) continue;
      slotCell_[slot] = cells.add(static_cast<std::uint32_t>(slot / x.nD),
                                  static_cast<std::uint32_t>(slot % x.nD), n);
    }
    for (i = 0; i < x.nItems; ++i) cells.cellOfItem[i] = slotCell_[x.slot(i)];
  }

 private:
  std::vector<std::uint32_t> counts_, slotCell_;
};

// Cells numbered through a table indexed by the two clusters, its entries
// reset for the next partition by bumping a stamp.
class IndexedCells {
 public:
  template <class Id>
  void number(const Crossing<Id>& x, CrossingCells& cells) {
    if (++stamp_ == 0) {
      std::fill(stamps_.begin(), stamps_.end(), 0u);
      stamp_ = 1;
    }
    if (stamps_.size() < x.nCellsAtMost()) {
      stamps_.resize(static_cast<std::size_t>(x.nCellsAtMost()), 0u);
      values_.resize(static_cast<std::size_t>(x.nCellsAtMost()));
    }
    cells.clear();
    // Locals, so that the stores below are not taken to change them.
    const std::uint32_t stamp = stamp_;
    std::uint32_t* const stamps = stamps_.data();
    std::uint32_t* const values = values_.data();
    std::uint32_t* const cellOfItem = cells.cellOfItem.data();
    for (std::uint32_t i = 0; i < x.nItems; ++i) {
      const std::size_t slot = x.slot(i);
      if (stamps[slot] != stamp) [[unlikely]] {
        stamps[slot] = stamp;
        values[slot] = cells.add(x.idsR[i], x.idsD[i], 0);
      }
      cellOfItem[i] = values[slot];
    }
    cells.countSizes(x.nItems);
  }

 private:
  std::vector<std::uint32_t> stamps_, values_;
  std::uint32_t stamp_ = 0;
};

// Cells numbered through an open-addressing hash table of at least twice as
// many slots as items, reset by a stamp: for tables with more possible
// cells than can be indexed.
class HashedCells {
 public:
  explicit HashedCells(std::uint32_t nItems) {
    std::size_t size = 64;
    while (size < std::size_t{nItems} * 2) size *= 2;
    keys_.resize(size);
    stamps_.assign(size, 0u);
    values_.resize(size);
    while ((std::size_t{1} << bits_) < size) ++bits_;
  }

  template <class Id>
  void number(const Crossing<Id>& x, CrossingCells& cells) {
    if (++stamp_ == 0) {
      std::fill(stamps_.begin(), stamps_.end(), 0u);
      stamp_ = 1;
    }
    cells.clear();
    for (std::uint32_t i = 0; i < x.nItems; ++i)
      cells.cellOfItem[i] = cellOf(x.idsR[i], x.idsD[i], cells);
    cells.countSizes(x.nItems);
  }

 private:
  std::uint32_t cellOf(std::uint32_t a, std::uint32_t b, CrossingCells& cells) {
    const std::uint64_t key = (std::uint64_t{a} << 32) | b;
    const std::size_t mask = stamps_.size() - 1;
    auto slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - bits_));
    for (;;) {
      if (stamps_[slot] != stamp_) {
        stamps_[slot] = stamp_;
        keys_[slot] = key;
        values_[slot] = cells.add(a, b, 0);
        return values_[slot];
      }
      if (keys_[slot] == key) return values_[slot];
      slot = (slot + 1) & mask;
    }
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> stamps_, values_;
  std::uint32_t stamp_ = 0;
  unsigned bits_ = 0;
};

// Sums along a row of counts: of row[y] over the y below n with
// keys[y] == a, and over those with keys[y] == b.
struct RowSums {
  std::uint64_t first = 0, second = 0;
};

template <class Key, class Count>
RowSums maskedRowSums(const Count* row, const Key* keys, std::uint32_t n, Key a, Key b) {
  RowSums sums;
  for (std::uint32_t y = 0; y < n; ++y) {
    const std::uint64_t c = row[y];
    sums.first += keys[y] == a ? c : 0;
    sums.second += keys[y] == b ? c : 0;
  }
  return sums;
}

// The AVX2 form: the keys, widened to the counts' width, are compared with a
// and b, and the comparisons mask the counts. 16-bit counts are added in
// pairs into 32-bit lanes by madd, exact for counts below 32768 (which madd
// reads as signed) and rows of at most kMaxAvx2RowSumsItems (a lane takes at
// most 2 x 32767 per 16 items, below 2^31 in all); 32-bit counts are added
// into 64-bit lanes.
constexpr std::uint32_t kMaxAvx2RowSumsCount = 32768;
constexpr std::uint32_t kMaxAvx2RowSumsItems = 1u << 19;

template <class Key>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i widenedKeys16(const Key* keys) {
  if constexpr (sizeof(Key) == 1) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys)));
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys));
  }
}

template <class Key>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i widenedKeys32(const Key* keys) {
  if constexpr (sizeof(Key) == 1) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(keys)));
  } else if constexpr (sizeof(Key) == 2) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys)));
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys));
  }
}

template <class Key, class Count>
[[gnu::target("avx2")]] RowSums maskedRowSumsAvx2(const Count* row, const Key* keys,
                                                  std::uint32_t n, Key a, Key b) {
  __m256i sumA = _mm256_setzero_si256(), sumB = _mm256_setzero_si256();
  std::uint32_t y = 0;
  if constexpr (sizeof(Count) == 2) {
    // A compare gives -1 in the lanes that match, so madd of the counts with
    // it adds the matching counts, negated, in pairs: the sums are kept
    // negative and turned round at the end.
    const __m256i keyA = _mm256_set1_epi16(static_cast<short>(a));
    const __m256i keyB = _mm256_set1_epi16(static_cast<short>(b));
    for (; y + 16 <= n; y += 16) {
      const __m256i k = widenedKeys16(keys + y);
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + y));
      sumA = _mm256_add_epi32(sumA, _mm256_madd_epi16(c, _mm256_cmpeq_epi16(k, keyA)));
      sumB = _mm256_add_epi32(sumB, _mm256_madd_epi16(c, _mm256_cmpeq_epi16(k, keyB)));
    }
    // Positive again, then 32-bit lanes to 64-bit ones.
    const __m256i zero = _mm256_setzero_si256();
    sumA = _mm256_sub_epi32(zero, sumA);
    sumB = _mm256_sub_epi32(zero, sumB);
    sumA = _mm256_add_epi64(_mm256_unpacklo_epi32(sumA, zero), _mm256_unpackhi_epi32(sumA, zero));
    sumB = _mm256_add_epi64(_mm256_unpacklo_epi32(sumB, zero), _mm256_unpackhi_epi32(sumB, zero));
  } else {
    const __m256i keyA = _mm256_set1_epi32(static_cast<int>(a));
    const __m256i keyB = _mm256_set1_epi32(static_cast<int>(b));
    const __m256i zero = _mm256_setzero_si256();
    for (; y + 8 <= n; y += 8) {
      const __m256i k = widenedKeys32(keys + y);
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + y));
      const __m256i ca = _mm256_and_si256(_mm256_cmpeq_epi32(k, keyA), c);
      const __m256i cb = _mm256_and_si256(_mm256_cmpeq_epi32(k, keyB), c);
      sumA = _mm256_add_epi64(sumA, _mm256_add_epi64(_mm256_unpacklo_epi32(ca, zero),
                                                     _mm256_unpackhi_epi32(ca, zero)));
      sumB = _mm256_add_epi64(sumB, _mm256_add_epi64(_mm256_unpacklo_epi32(cb, zero),
                                                     _mm256_unpackhi_epi32(cb, zero)));
    }
  }
  // The four lanes of each summed in registers: pairs side by side, then
  // the halves.
  const __m256i pairs =
      _mm256_add_epi64(_mm256_unpacklo_epi64(sumA, sumB), _mm256_unpackhi_epi64(sumA, sumB));
  const __m128i both =
      _mm_add_epi64(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
  RowSums sums;
  sums.first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(both));
  sums.second = static_cast<std::uint64_t>(_mm_extract_epi64(both, 1));
  const RowSums tail = maskedRowSums(row + y, keys + y, n - y, a, b);
  sums.first += tail.first;
  sums.second += tail.second;
  return sums;
}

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

// Transposes of square blocks of counts, 16 bytes a row, in SSE2 (which
// every x86-64 has): row t becomes column t.
inline void transposeBlock(__m128i (&rows)[8]) {
  __m128i a[8], b[8];
  for (unsigned k = 0; k < 4; ++k) {
    a[2 * k] = _mm_unpacklo_epi16(rows[2 * k], rows[2 * k + 1]);
    a[2 * k + 1] = _mm_unpackhi_epi16(rows[2 * k], rows[2 * k + 1]);
  }
  for (unsigned k = 0; k < 2; ++k) {
    b[4 * k] = _mm_unpacklo_epi32(a[4 * k], a[4 * k + 2]);
    b[4 * k + 1] = _mm_unpackhi_epi32(a[4 * k], a[4 * k + 2]);
    b[4 * k + 2] = _mm_unpacklo_epi32(a[4 * k + 1], a[4 * k + 3]);
    b[4 * k + 3] = _mm_unpackhi_epi32(a[4 * k + 1], a[4 * k + 3]);
  }
  for (unsigned k = 0; k < 4; ++k) {
    rows[2 * k] = _mm_unpacklo_epi64(b[k], b[k + 4]);
    rows[2 * k + 1] = _mm_unpackhi_epi64(b[k], b[k + 4]);
  }
}
inline void transposeBlock(__m128i (&rows)[4]) {
  const __m128i a0 = _mm_unpacklo_epi32(rows[0], rows[1]);
  const __m128i a1 = _mm_unpackhi_epi32(rows[0], rows[1]);
  const __m128i a2 = _mm_unpacklo_epi32(rows[2], rows[3]);
  const __m128i a3 = _mm_unpackhi_epi32(rows[2], rows[3]);
  rows[0] = _mm_unpacklo_epi64(a0, a2);
  rows[1] = _mm_unpackhi_epi64(a0, a2);
  rows[2] = _mm_unpacklo_epi64(a1, a3);
  rows[3] = _mm_unpackhi_epi64(a1, a3);
}

// The entries j0 to j1 - 1 of the triangle's rows y > j0 (those below y),
// copied so that strip[(j - j0) * nItems + y] = c(y, j): whole blocks of
// rows from j1 on by transposes, the rest one entry at a time.
template <class Count>
void copyStripAsRows(const PairCounts<Count>& pairCounts, std::uint32_t j0, std::uint32_t j1,
                     Count* strip) {
  constexpr unsigned kBlock = 16 / sizeof(Count);
  const std::uint32_t nItems = pairCounts.nItems;
  const std::uint32_t width = j1 - j0;
  auto copyRow = [&](std::uint32_t y, std::uint32_t from) {
    const Count* row = pairCounts.row(y) + j0;
    const std::uint32_t n = std::min(j1, y) - j0;
    for (std::uint32_t t = from; t < n; ++t) strip[std::size_t{t} * nItems + y] = row[t];
  };
  std::uint32_t y = j0 + 1;
  for (; y < j1; ++y) copyRow(y, 0);
  const std::uint32_t wholeColumns = width - width % kBlock;
  // The rows lie a row's length apart, further each time, which the
  // processor does not foresee: the strip's bytes a few blocks ahead are
  // fetched while this block is copied.
  constexpr std::uint32_t kAhead = 4 * kBlock;
  for (; y + kBlock <= nItems; y += kBlock) {
    for (unsigned k = 0; k < kBlock && y + kAhead + k < nItems; ++k) {
      const Count* ahead = pairCounts.row(y + kAhead + k) + j0;
      _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(ahead + width - 1), _MM_HINT_T0);
    }
    for (std::uint32_t t = 0; t < wholeColumns; t += kBlock) {
      __m128i block[kBlock];
      for (unsigned k = 0; k < kBlock; ++k)
        block[k] =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairCounts.row(y + k) + j0 + t));
      transposeBlock(block);
      for (unsigned k = 0; k < kBlock; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(strip + std::size_t{t + k} * nItems + y),
                         block[k]);
    }
    for (unsigned k = 0; k < kBlock; ++k) copyRow(y + k, wholeColumns);
  }
  for (; y < nItems; ++y) copyRow(y, 0);
}

template <class Id, class Count>
class Summer {
 public:
  Summer(const Partitions<Id>& partitions, const PairCounts<Count>& pairCounts,
         const SumOptions& options)
      : partitions_(partitions),
        pairCounts_(pairCounts),
        options_(options),
        nItems_(partitions.nItems),
        avx2_(kernelInstructionSet() == InstructionSet::avx2),
        avx2RowSums_(avx2_ &&
                     (sizeof(Count) == 4 || partitions.nClusterings < kMaxAvx2RowSumsCount) &&
                     partitions.nItems <= kMaxAvx2RowSumsItems),
        hashed_(partitions.nItems) {
    cells_.cellOfItem.resize(nItems_);
    members_.resize(nItems_);
    allocatePerPartition();
    for (std::uint32_t d = 1; d < partitions.nDistinct(); ++d)
      labelStart_[d] = labelStart_[d - 1] + partitions.nClusters[d - 1];
    picked_.resize(nItems_);
    pickedCell_.resize(nItems_);
    // A strip of about 256 KiB, which stays in the cache while its tasks
    // are summed; a sweep for every 16 tasks per item at most, so that the
    // copying stays a fraction of the summing.
    stripWidth_ = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>((std::uint64_t{1} << 18) / (sizeof(Count) * (nItems_ + 1)), 4,
                                  64) /
        4 * 4);
    maxColumnTasks_ = options.movedItemsPerSweep != 0
                          ? options.movedItemsPerSweep
                          : std::max<std::size_t>(std::size_t{1} << 16, std::size_t{16} * nItems_);
  }

  SamePairSums run(InterruptPoll& poll) {
    const std::uint32_t nDistinct = partitions_.nDistinct();
    SamePairSums sums;
    sums.nSamePairs.resize(nDistinct);
    sums.countSums.resize(nDistinct);
    std::fill(referenceOf_, referenceOf_ + nDistinct, kNone);
    for (std::uint32_t d = 0; d < nDistinct; ++d) {
      poll(nItems_);
      const SumStrategy strategy = sum(d, sums);
      ++sums.partitionsSummedBy[static_cast<unsigned>(strategy)];
      // The moved items' way needs the cluster sizes of its reference.
      if (strategy != SumStrategy::movedItems && strategy != SumStrategy::movedInTurn)
        countClusterSizes(d);
      if (columnTasks_.size() >= maxColumnTasks_) sweepColumns(sums, poll);
    }
    sweepColumns(sums, poll);
    // Until here countSums[d] held the change from its reference, where it
    // has one (modulo 2^64, exact once the reference's sum is added); a
    // reference comes before the partitions that refer to it.
    for (std::uint32_t d = 0; d < nDistinct; ++d) {
      if (referenceOf_[d] != kNone) sums.countSums[d] += sums.countSums[referenceOf_[d]];
    }
    return sums;
  }

 private:
  bool allowed(SumStrategy s) const { return !options_.only || *options_.only == s; }

  // The sums of `row` over the items whose id in `keys` is a, and over
  // those whose id is b.
  RowSums rowSums(const Count* row, const Id* keys, Id a, Id b) const {
    return rowSums(row, keys, nItems_, a, b);
  }
  // The same over the first n entries.
  RowSums rowSums(const Count* row, const Id* keys, std::uint32_t n, Id a, Id b) const {
    if constexpr (sizeof(Id) <= sizeof(Count)) {
      if (avx2RowSums_) return maskedRowSumsAvx2(row, keys, n, a, b);
    }
    return maskedRowSums(row, keys, n, a, b);
  }
  // c(x, y) for x != y, whatever the layout.
  std::uint64_t countOf(std::uint32_t x, std::uint32_t y) const {
    if (pairCounts_.layout == CountLayout::square || y < x) return pairCounts_.row(x)[y];
    return pairCounts_.row(y)[x];
  }

  // Sums partition d, from its reference (the partition of the candidate
  // before its first) where that is cheaper; returns how. From a
  // reference, countSums[d] is left as the change from the reference's
  // sum, and referenceOf_[d] set.
  SumStrategy sum(std::uint32_t d, SamePairSums& sums) {
    const std::uint32_t first = partitions_.firstCandidate[d];
    if (first != 0 && !(options_.only && *options_.only == SumStrategy::direct)) {
      const std::uint32_t r = partitions_.partitionOf[first - 1];
      const Crossing<Id> x{partitions_.idsOf(r), partitions_.idsOf(d), partitions_.nClusters[r],
                           partitions_.nClusters[d], nItems_};
      const bool moving = allowed(SumStrategy::movedItems) || allowed(SumStrategy::movedInTurn);
      // direct: not summed from r (yet).
      SumStrategy way = moving ? sumFromMovedItems(x, r, d, sums) : SumStrategy::direct;
      // Where the moved items' way does not pay on the triangle, the cells'.
      if (way == SumStrategy::direct && (!moving || pairCounts_.layout == CountLayout::triangle)) {
        if (const std::optional<SumStrategy> numbering = cellNumbering(x)) {
          numberCells(x, *numbering);
          if (sumFromChangedCells(x, d, sums)) way = *numbering;
        }
      }
      if (way != SumStrategy::direct) {
        referenceOf_[d] = r;
        return way;
      }
    }
    sumDirectly(d, sums);
    return SumStrategy::direct;
  }

  void numberCells(const Crossing<Id>& x, SumStrategy numbering) {
    switch (numbering) {
      case SumStrategy::countedCells: counted_.number(x, cells_); break;
      case SumStrategy::indexedCells: indexed_.number(x, cells_); break;
      default: hashed_.number(x, cells_); break;
    }
  }

  static SumStrategy defaultNumbering(const Crossing<Id>& x) {
    const std::uint64_t n = x.nCellsAtMost();
    if (n <= kMaxCountedCells && n <= std::uint64_t{x.nItems} + 64)
      return SumStrategy::countedCells;
    if (n <= kMaxIndexedCells) return SumStrategy::indexedCells;
    return SumStrategy::hashedCells;
  }

  // How to number the cells of crossing x, if it is to be summed by its
  // changed cells.
  std::optional<SumStrategy> cellNumbering(const Crossing<Id>& x) const {
    const std::uint64_t n = x.nCellsAtMost();
    if (options_.only) {
      switch (*options_.only) {
        case SumStrategy::countedCells:
          if (n <= kMaxForcedCountedCells) return SumStrategy::countedCells;
          return std::nullopt;
        case SumStrategy::indexedCells:
          if (n <= kMaxForcedIndexedCells) return SumStrategy::indexedCells;
          return std::nullopt;
        case SumStrategy::hashedCells: return SumStrategy::hashedCells;
        default: return std::nullopt;
      }
    }
    return defaultNumbering(x);
  }

  // Sum of c over the pairs of one ascending list of items.
  std::int64_t withinSum(const std::uint32_t* items, std::size_t n) const {
    std::int64_t sum = 0;
    for (std::size_t t = 1; t < n; ++t) {
      const Count* row = pairCounts_.row(items[t]);
      std::uint64_t rowSum = 0;
      for (std::size_t s = 0; s < t; ++s) rowSum += row[items[s]];
      sum += static_cast<std::int64_t>(rowSum);
    }
    return sum;
  }

  // Sum of c over the pairs x, y with x from one ascending list, y from
  // another, the two lists disjoint. Each row is read in ascending order.
  std::int64_t crossSum(const std::uint32_t* xs, std::size_t nx, const std::uint32_t* ys,
                        std::size_t ny) const {
    return halfCross(xs, nx, ys, ny) + halfCross(ys, ny, xs, nx);
  }
  // The pairs whose larger item is from xs.
  std::int64_t halfCross(const std::uint32_t* xs, std::size_t nx, const std::uint32_t* ys,
                         std::size_t ny) const {
    std::int64_t sum = 0;
    std::size_t below = 0;
    for (std::size_t t = 0; t < nx; ++t) {
      const std::uint32_t x = xs[t];
      while (below < ny && ys[below] < x) ++below;
      const Count* row = pairCounts_.row(x);
      std::uint64_t rowSum = 0;
      for (std::size_t s = 0; s < below; ++s) rowSum += row[ys[s]];
      sum += static_cast<std::int64_t>(rowSum);
    }
    return sum;
  }

  // Groups the items by `key` (below nKeys) into members_, each group
  // ascending; returns the start of each group, nKeys + 1 entries.
  template <class Key>
  const std::vector<std::size_t>& group(Key key, std::uint32_t nKeys) {
    groupStarts_.assign(std::size_t{nKeys} + 1, 0);
    for (std::uint32_t i = 0; i < nItems_; ++i) ++groupStarts_[key(i) + 1];
    for (std::uint32_t g = 0; g < nKeys; ++g) groupStarts_[g + 1] += groupStarts_[g];
    fill_.assign(groupStarts_.begin(), groupStarts_.end() - 1);
    for (std::uint32_t i = 0; i < nItems_; ++i) members_[fill_[key(i)]++] = i;
    return groupStarts_;
  }

  void sumDirectly(std::uint32_t d, SamePairSums& sums) {
    const Id* ids = partitions_.idsOf(d);
    const std::uint32_t nClusters = partitions_.nClusters[d];
    const std::vector<std::size_t>& starts =
        group([&](std::uint32_t i) { return std::uint32_t{ids[i]}; }, nClusters);
    std::uint64_t nSame = 0;
    std::int64_t sum = 0;
    for (std::uint32_t g = 0; g < nClusters; ++g) {
      const std::size_t n = starts[g + 1] - starts[g];
      nSame += pairsAmong(n);
      sum += withinSum(members_.data() + starts[g], n);
    }
    sums.nSamePairs[d] = nSame;
    sums.countSums[d] = static_cast<std::uint64_t>(sum);
  }

  // From the sums of r, by the items that moved. A one-to-one matching of
  // some r-clusters with some d-clusters is chosen; an item whose r-cluster
  // is not matched to its d-cluster has moved. For two items x, y that have
  // not, r_x = r_y exactly when d_x = d_y (the matching is one to one), so
  // the pairs that change have a moved item. For x moved and y not, the pair
  // is joined in d exactly when r_y is the r-cluster matched to d_x, and in r
  // when r_y = r_x: two sums along row x of the counts over the items that
  // have not moved, keyed by their r-cluster. The pairs of two moved items
  // are summed within the groups of moved items that share a cluster. So
  //   sum_d = sum_r + sum over x moved of (row x over the r-cluster matched
  //           to d_x - row x over r_x) + the moved pairs' change,
  // whatever the matching; a good one leaves few items moved. It is guessed
  // from the first item of each r-cluster, and only where that leaves many
  // items moved is it found from the cells of the crossing, largest first.
  // Where the moved items are to be compared with every key of their rows,
  // they are moved one at a time instead (sumByMovingInTurn). Returns how d
  // was summed; `direct`, with nothing done, where so many items moved even
  // so that summing d another way is cheaper (unless a strategy is forced).
  // (Not an optional: its flag, stored apart and read back with the value,
  // stalls the return.)
  SumStrategy sumFromMovedItems(const Crossing<Id>& x, std::uint32_t r, std::uint32_t d,
                                SamePairSums& sums) {
    // The matching: the ids as they stand (a chain that moves a few items
    // mostly keeps the order in which its clusters first appear), else
    // guessed, else from the cells.
    const std::uint64_t few = nItems_ / 8;
    if (matchByLabels(x, r, d)) findMoved(x);
    if (moved_.size() > few || matchOfR_.size() != x.nR) {
      matchIdentically(x);
      findMoved(x);
    }
    if (!options_.only && moved_.size() > few) {
      guessMatching(x);
      findMoved(x);
      if (moved_.size() > few) {
        numberCells(x, defaultNumbering(x));
        matchLargestCells(x);
        findMoved(x);
        if (moved_.size() > nItems_ / 2) return SumStrategy::direct;
      }
    }

    // Where r's clusters are small beside the row, the row's sums read the
    // members of the two clusters (r's items grouped by cluster) rather
    // than compare every key.
    const std::uint32_t* sizesR = clusterSizes(r);
    std::uint64_t gathered = 0;
    for (std::uint32_t m : moved_) {
      const std::uint32_t target = matchOfD_[x.idsD[m]];
      gathered += sizesR[x.idsR[m]] + (target == kNone ? 0 : sizesR[target]);
    }
    const bool square = pairCounts_.layout == CountLayout::square;
    const std::uint64_t rowEntries = std::uint64_t{moved_.size()} * nItems_;
    const bool gather = square && (gathered + 2 * std::uint64_t{nItems_}) * 16 < rowEntries * 3;
    if (square && allowed(SumStrategy::movedInTurn) && (!gather || options_.only) &&
        sumByMovingInTurn(x, r, d, sums))
      return SumStrategy::movedInTurn;
    if (!allowed(SumStrategy::movedItems)) return SumStrategy::direct;
    // On the triangle a row's entries beyond the item lie down a column,
    // read a strip at a time (sweepColumns); the changed cells' pairs, each
    // looked up on its own, are cheaper where the clusters are small.
    if (!square && !options_.only && rowEntries >= gathered * 64) return SumStrategy::direct;

    // The sums along the moved items' rows, keyed by r's ids, take in the
    // moved items too; they are taken out again with the pairs of moved
    // items, all from the row while it is in the cache. Pairs of moved items:
    // + those that share a d-cluster, - those that share an r-cluster (those
    // that share both cancel); sameD and sameR see each pair twice, once
    // from either item.
    groupMoved(x.idsR, x.nR, movedByR_);
    groupMoved(x.idsD, x.nD, movedByD_);
    if (gather) groupItems(x.idsR, x.nR);
    std::int64_t change = 0, sameR = 0, sameD = 0;
    for (std::uint32_t m : moved_) {
      const Id a = x.idsR[m];
      const std::uint32_t target = matchOfD_[x.idsD[m]];
      const Id b = target == kNone ? a : static_cast<Id>(target);
      RowSums rowSum;
      if (gather) {
        rowSum = {memberSum(pairCounts_.row(m), a),
                  target == kNone ? 0 : memberSum(pairCounts_.row(m), target)};
      } else if (square) {
        rowSum = rowSums(pairCounts_.row(m), x.idsR, a, b);
      } else {
        // The row up to m now; the rest, down column m, when its strip is
        // swept.
        rowSum = rowSums(pairCounts_.row(m), x.idsR, m, a, b);
        if (m + 1 < nItems_) columnTasks_.push_back({m, d, r, a, b, target != kNone});
      }
      const auto [left, joined] = rowSum;
      const std::int64_t leftMoved = movedGroupSum(m, movedByR_, a);
      sameR += leftMoved;
      sameD += movedGroupSum(m, movedByD_, x.idsD[m]);
      change -= static_cast<std::int64_t>(left) - leftMoved;
      if (target != kNone)
        change += static_cast<std::int64_t>(joined) - movedGroupSum(m, movedByR_, target);
    }
    change += (sameD - sameR) / 2;

    // The sizes of d's clusters: the items of the matched r-cluster that
    // stayed, and those that moved in.
    movedOut_.assign(x.nR, 0);
    sizeD_.assign(x.nD, 0);
    for (std::uint32_t m : moved_) {
      ++movedOut_[x.idsR[m]];
      ++sizeD_[x.idsD[m]];
    }
    std::uint64_t nSame = 0;
    for (std::uint32_t b = 0; b < x.nD; ++b) {
      const std::uint32_t a = matchOfD_[b];
      if (a != kNone) sizeD_[b] += sizesR[a] - movedOut_[a];
      nSame += pairsAmong(sizeD_[b]);
    }
    keepClusterSizes(d, sizeD_.data(), x.nD);
    sums.nSamePairs[d] = nSame;
    sums.countSums[d] = static_cast<std::uint64_t>(change);
    return SumStrategy::movedItems;
  }

  // The same sums, the moved items taken from r to d one at a time: keys_
  // holds the cluster of every item as it stands (r's ids, the d-clusters
  // matched to none numbered on from nR), so that each move's change is the
  // row of the item moved summed over its new cluster less over its old
  // one, pairs with the items moved before it included, and no pair of two
  // moved items needs to be taken out again. False, with nothing done, where
  // the new numbers would not fit the width of the ids.
  bool sumByMovingInTurn(const Crossing<Id>& x, std::uint32_t r, std::uint32_t d,
                         SamePairSums& sums) {
    std::uint32_t nSlots = x.nR;
    slotOfD_.resize(x.nD);
    for (std::uint32_t b = 0; b < x.nD; ++b)
      slotOfD_[b] = matchOfD_[b] == kNone ? nSlots++ : matchOfD_[b];
    if constexpr (sizeof(Id) < sizeof(std::uint32_t)) {
      if (nSlots - 1 > std::numeric_limits<Id>::max()) return false;
    }
    const std::uint32_t* sizesR = clusterSizes(r);
    slotSizes_.assign(sizesR, sizesR + x.nR);
    slotSizes_.resize(nSlots, 0);
    keys_.assign(x.idsR, x.idsR + nItems_);
    Id* const keys = keys_.data();
    std::uint32_t* const sizes = slotSizes_.data();
    std::int64_t change = 0, sameChange = 0;
    for (std::uint32_t m : moved_) {
      // a != b: the item moved, and the matching is one to one.
      const Id a = keys[m];
      const auto b = static_cast<Id>(slotOfD_[x.idsD[m]]);
      const RowSums rowSum = rowSums(pairCounts_.row(m), keys, a, b);  // c(m, m) is 0
      change += static_cast<std::int64_t>(rowSum.second) - static_cast<std::int64_t>(rowSum.first);
      sameChange += std::int64_t{sizes[b]} - (std::int64_t{sizes[a]} - 1);
      --sizes[a];
      ++sizes[b];
      keys[m] = b;
    }
    sizeD_.resize(x.nD);
    for (std::uint32_t b = 0; b < x.nD; ++b) sizeD_[b] = sizes[slotOfD_[b]];
    keepClusterSizes(d, sizeD_.data(), x.nD);
    sums.nSamePairs[d] =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(sums.nSamePairs[r]) + sameChange);
    sums.countSums[d] = static_cast<std::uint64_t>(change);
    return true;
  }

  // The matching of the clusters that carry the same label in the first
  // candidates of r and d, as a sampler that keeps its cluster numbers from
  // draw to draw writes them (labels differ between the clusters of one
  // candidate, so the matching is one to one). False, with no matching
  // made, where the clusters are too many to compare pairwise.
  bool matchByLabels(const Crossing<Id>& x, std::uint32_t r, std::uint32_t d) {
    moved_.clear();
    matchOfR_.clear();
    if (std::uint64_t{x.nR} * x.nD > kMaxLabelPairs) return false;
    matchOfR_.assign(x.nR, kNone);
    matchOfD_.assign(x.nD, kNone);
    const Label* labelsR = partitions_.clusterLabels.data() + labelStart_[r];
    const Label* labelsD = partitions_.clusterLabels.data() + labelStart_[d];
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

  // The identity matching, of the clusters numbered alike on both sides.
  void matchIdentically(const Crossing<Id>& x) {
    matchOfR_.assign(x.nR, kNone);
    matchOfD_.assign(x.nD, kNone);
    for (std::uint32_t a = 0; a < std::min(x.nR, x.nD); ++a) matchOfR_[a] = matchOfD_[a] = a;
  }

  // The moved items grouped by their id in `ids`, ascending in each group.
  struct MovedGroups {
    std::vector<std::size_t> starts;
    std::vector<std::uint32_t> members;
  };
  void groupMoved(const Id* ids, std::uint32_t nClusters, MovedGroups& groups) {
    groups.starts.assign(std::size_t{nClusters} + 1, 0);
    for (std::uint32_t m : moved_) ++groups.starts[std::size_t{ids[m]} + 1];
    for (std::uint32_t g = 0; g < nClusters; ++g) groups.starts[g + 1] += groups.starts[g];
    fill_.assign(groups.starts.begin(), groups.starts.end() - 1);
    groups.members.resize(moved_.size());
    for (std::uint32_t m : moved_) groups.members[fill_[ids[m]]++] = m;
  }
  // All items grouped by their id in `ids` (nClusters of them), ascending
  // in each group, into members_ from groupStarts_.
  void groupItems(const Id* ids, std::uint32_t nClusters) {
    group([&](std::uint32_t i) { return std::uint32_t{ids[i]}; }, nClusters);
  }
  // The sum of row[y] over the items y of group g (of groupItems).
  std::uint64_t memberSum(const Count* row, std::uint32_t g) const {
    std::uint64_t sum = 0;
    const std::uint32_t* members = members_.data();
    for (std::size_t t = groupStarts_[g]; t < groupStarts_[g + 1]; ++t) sum += row[members[t]];
    return sum;
  }

  // The sum of c(m, y) over the moved items y other than m in group g.
  std::int64_t movedGroupSum(std::uint32_t m, const MovedGroups& groups, std::uint32_t g) const {
    const Count* row = pairCounts_.row(m);
    std::uint64_t sum = 0;
    if (pairCounts_.layout == CountLayout::square) {
      for (std::size_t t = groups.starts[g]; t < groups.starts[g + 1]; ++t)
        sum += row[groups.members[t]];  // c(m, m) is 0
    } else {
      for (std::size_t t = groups.starts[g]; t < groups.starts[g + 1]; ++t) {
        const std::uint32_t y = groups.members[t];
        if (y != m) sum += countOf(m, y);
      }
    }
    return static_cast<std::int64_t>(sum);
  }

  // The matching guessed from the first few items of each r-cluster: the
  // d-cluster most of them are in, the r-clusters taken in order of how
  // sure the vote is, each matched unless its d-cluster is taken. One moved
  // item among the first of a cluster does not mislead it.
  void guessMatching(const Crossing<Id>& x) {
    constexpr std::uint32_t kVoters = 5;
    matchOfR_.assign(x.nR, kNone);
    matchOfD_.assign(x.nD, kNone);
    if (x.nCellsAtMost() > kMaxCountedCells) return;  // then matched from the cells
    votes_.assign(static_cast<std::size_t>(x.nCellsAtMost()), 0);
    movedOut_.assign(x.nR, 0);  // voters so far
    std::uint32_t undecided = x.nR;
    for (std::uint32_t i = 0; i < nItems_ && undecided != 0; ++i) {
      const std::uint32_t a = x.idsR[i];
      if (movedOut_[a] == kVoters) continue;
      ++votes_[x.slot(i)];
      if (++movedOut_[a] == kVoters) --undecided;
    }
    // Each r-cluster's choice and its votes, surest first.
    byCluster_.resize(x.nR);
    sizeR_.resize(x.nR);
    for (std::uint32_t r = 0; r < x.nR; ++r) {
      const std::uint32_t* row = votes_.data() + std::size_t{r} * x.nD;
      const std::uint32_t best =
          static_cast<std::uint32_t>(std::max_element(row, row + x.nD) - row);
      sizeR_[r] = std::uint64_t{row[best]} << 32 | best;
      byCluster_[r] = r;
    }
    std::sort(byCluster_.begin(), byCluster_.end(), [&](std::size_t u, std::size_t v) {
      return (sizeR_[u] >> 32) != (sizeR_[v] >> 32) ? (sizeR_[u] >> 32) > (sizeR_[v] >> 32) : u < v;
    });
    for (std::size_t a : byCluster_) {
      const auto b = static_cast<std::uint32_t>(sizeR_[a]);
      if ((sizeR_[a] >> 32) == 0 || matchOfD_[b] != kNone) continue;
      matchOfR_[a] = b;
      matchOfD_[b] = static_cast<std::uint32_t>(a);
    }
  }

  // The matching of the cells of the crossing (numbered in cells_), largest
  // first, each matched unless a larger one took its cluster on either side.
  void matchLargestCells(const Crossing<Id>& x) {
    const std::uint32_t nCells = cells_.nCells();
    byCluster_.resize(nCells);
    for (std::uint32_t cell = 0; cell < nCells; ++cell) byCluster_[cell] = cell;
    std::sort(byCluster_.begin(), byCluster_.end(), [&](std::size_t u, std::size_t v) {
      return cells_.size[u] != cells_.size[v] ? cells_.size[u] > cells_.size[v] : u < v;
    });
    matchOfR_.assign(x.nR, kNone);
    matchOfD_.assign(x.nD, kNone);
    for (std::size_t cell : byCluster_) {
      const std::uint32_t a = cells_.clusterInReference[cell];
      const std::uint32_t b = cells_.clusterInPartition[cell];
      if (matchOfR_[a] != kNone || matchOfD_[b] != kNone) continue;
      matchOfR_[a] = b;
      matchOfD_[b] = a;
    }
  }

  // The items whose r-cluster is not matched to their d-cluster, ascending.
  void findMoved(const Crossing<Id>& x) {
    moved_.resize(nItems_);
    std::uint32_t n = 0;
    if constexpr (sizeof(Id) == 1) {
      if (avx2RowSums_ && x.nR <= 32 && x.nD < 255) {
        // Byte a of the table: the d-cluster matched to r-cluster a, 255
        // (no id of one byte here) for none.
        std::uint64_t match[4] = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0},
                                  ~std::uint64_t{0}};
        for (std::uint32_t a = 0; a < x.nR; ++a) {
          if (matchOfR_[a] == kNone) continue;
          const unsigned shift = a % 8 * 8;
          match[a / 8] = (match[a / 8] & ~(std::uint64_t{0xff} << shift)) |
                         std::uint64_t{matchOfR_[a]} << shift;
        }
        n = findMovedAvx2(x.idsR, x.idsD, nItems_, match, moved_.data());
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
    const std::uint32_t nItems = nItems_;
    for (std::uint32_t i = 0; i < nItems; ++i) {
      moved[n] = i;
      n += match[idsR[i]] != idsD[i];
    }
    moved_.resize(n);
  }

  // On the triangle, the entries of a moved item's row beyond the item lie
  // down its column: c(y, m) for y > m. Each such part is a task, summed
  // over the y whose r-cluster is a (taken from d's change) and, where d's
  // cluster of the item is matched to r-cluster b, over those in b (added).
  struct ColumnTask {
    std::uint32_t item, partition, reference;
    Id a, b;
    bool joins;
  };

  // The column tasks so far, a strip of columns at a time: the strip's
  // entries in every row below it are copied, row by row, into strip_,
  // column j0 + t becoming row t there, so that each task sums a contiguous
  // row as on the square, and the triangle is read once per sweep in
  // address order rather than once per task down a column.
  void sweepColumns(SamePairSums& sums, InterruptPoll& poll) {
    if (columnTasks_.empty()) return;
    const std::uint32_t width = stripWidth_;
    const std::uint32_t nStrips = (nItems_ + width - 1) / width;
    groupStarts_.assign(std::size_t{nStrips} + 1, 0);
    for (const ColumnTask& task : columnTasks_) ++groupStarts_[task.item / width + 1];
    for (std::uint32_t g = 0; g < nStrips; ++g) groupStarts_[g + 1] += groupStarts_[g];
    fill_.assign(groupStarts_.begin(), groupStarts_.end() - 1);
    sortedTasks_.resize(columnTasks_.size());
    for (const ColumnTask& task : columnTasks_) sortedTasks_[fill_[task.item / width]++] = task;
    strip_.resize(std::size_t{width} * nItems_);
    Count* const strip = strip_.data();
    for (std::uint32_t g = 0; g < nStrips; ++g) {
      if (groupStarts_[g] == groupStarts_[g + 1]) continue;
      const std::uint32_t j0 = g * width;
      const std::uint32_t j1 = std::min(j0 + width, nItems_);
      poll(std::uint64_t{nItems_ - j0} * (j1 - j0));
      ++sums.stripsSwept;
      copyStripAsRows(pairCounts_, j0, j1, strip);
      for (std::size_t k = groupStarts_[g]; k < groupStarts_[g + 1]; ++k) {
        const ColumnTask& task = sortedTasks_[k];
        const std::uint32_t from = task.item + 1;
        poll(nItems_ - from);
        const RowSums column =
            rowSums(strip + std::size_t{task.item - j0} * nItems_ + from,
                    partitions_.idsOf(task.reference) + from, nItems_ - from, task.a, task.b);
        sums.countSums[task.partition] += (task.joins ? column.second : 0) - column.first;
      }
    }
    columnTasks_.clear();
  }

  // The cluster sizes of each distinct partition summed so far.
  const std::uint32_t* clusterSizes(std::uint32_t d) const {
    return clusterSizes_ + labelStart_[d];
  }
  void keepClusterSizes(std::uint32_t d, const std::uint64_t* sizes, std::uint32_t nClusters) {
    std::uint32_t* const kept = clusterSizes_ + labelStart_[d];
    for (std::uint32_t b = 0; b < nClusters; ++b) kept[b] = static_cast<std::uint32_t>(sizes[b]);
  }
  // The sizes of d's clusters, counted.
  void countClusterSizes(std::uint32_t d) {
    const Id* ids = partitions_.idsOf(d);
    sizeD_.assign(partitions_.nClusters[d], 0);
    for (std::uint32_t i = 0; i < nItems_; ++i) ++sizeD_[ids[i]];
    keepClusterSizes(d, sizeD_.data(), partitions_.nClusters[d]);
  }

  // The change from the sums of r to those of d through the crossing
  // table, its cells numbered in cells_. False, with only nSamePairs[d] set, where the
  // changed pairs are no fewer than d's joined pairs, so that summing d
  // directly is cheaper (unless a strategy is forced).
  bool sumFromChangedCells(const Crossing<Id>& x, std::uint32_t d, SamePairSums& sums) {
    const std::uint32_t nCells = cells_.nCells();

    // Cluster sizes on both sides, and the pairs that change.
    sizeR_.assign(x.nR, 0);
    sizeD_.assign(x.nD, 0);
    cellsOfR_.assign(x.nR, 0);
    cellsOfD_.assign(x.nD, 0);
    std::uint64_t squaresOfCells = 0;
    for (std::uint32_t cell = 0; cell < nCells; ++cell) {
      const std::uint64_t n = cells_.size[cell];
      sizeR_[cells_.clusterInReference[cell]] += n;
      sizeD_[cells_.clusterInPartition[cell]] += n;
      ++cellsOfR_[cells_.clusterInReference[cell]];
      ++cellsOfD_[cells_.clusterInPartition[cell]];
      squaresOfCells += n * n;
    }
    std::uint64_t squaresR = 0, nSame = 0, squaresD = 0;
    for (std::uint64_t n : sizeR_) squaresR += n * n;
    for (std::uint64_t n : sizeD_) {
      squaresD += n * n;
      nSame += pairsAmong(n);
    }
    const std::uint64_t nChanged =
        (squaresR - squaresOfCells) / 2 + (squaresD - squaresOfCells) / 2;
    sums.nSamePairs[d] = nSame;
    if (!options_.only && nChanged >= nSame) return false;

    gatherChangedCells();
    std::int64_t sum = 0;
    sum -= changedSum(cells_.clusterInReference, x.nR);  // joined in r, separated in d
    sum += changedSum(cells_.clusterInPartition, x.nD);  // separated in r, joined in d
    sums.countSums[d] = static_cast<std::uint64_t>(sum);
    return true;
  }

  // The items of each cell that shares a cluster with another cell, on
  // either side, into members_ from cellStarts_[cell] on: only those cells
  // hold changed pairs. The other cells (most items, in a chain) get empty
  // ranges.
  void gatherChangedCells() {
    const std::uint32_t nCells = cells_.nCells();
    cellStarts_.assign(std::size_t{nCells} + 1, 0);
    changes_.assign(nCells, 0);
    for (std::uint32_t cell = 0; cell < nCells; ++cell) {
      changes_[cell] = cellsOfR_[cells_.clusterInReference[cell]] > 1 ||
                       cellsOfD_[cells_.clusterInPartition[cell]] > 1;
      cellStarts_[cell + 1] = cellStarts_[cell] + (changes_[cell] ? cells_.size[cell] : 0);
    }
    // The items are picked out without a branch on the item (which would be
    // mispredicted as often as not): each is written at the next free entry,
    // and the entry is kept only when the item's cell changes. Then they are
    // spread over their cells, in item order.
    const unsigned char* const changes = changes_.data();
    const std::uint32_t* const cellOfItem = cells_.cellOfItem.data();
    std::uint32_t* const picked = picked_.data();
    std::uint32_t* const pickedCell = pickedCell_.data();
    std::uint32_t nPicked = 0;
    for (std::uint32_t i = 0; i < nItems_; ++i) {
      const std::uint32_t cell = cellOfItem[i];
      picked[nPicked] = i;
      pickedCell[nPicked] = cell;
      nPicked += changes[cell];
    }
    fill_.assign(cellStarts_.begin(), cellStarts_.end() - 1);
    for (std::uint32_t t = 0; t < nPicked; ++t) members_[fill_[pickedCell[t]]++] = picked[t];
  }

  // Sum of c over the pairs of items in different cells of one cluster,
  // cellCluster naming each cell's cluster on the side considered.
  std::int64_t changedSum(const std::vector<std::uint32_t>& cellCluster, std::uint32_t nClusters) {
    const auto nCells = static_cast<std::uint32_t>(cellCluster.size());
    byCluster_.assign(std::size_t{nClusters} + 1, 0);
    for (std::uint32_t cell = 0; cell < nCells; ++cell) ++byCluster_[cellCluster[cell] + 1];
    for (std::uint32_t g = 0; g < nClusters; ++g) byCluster_[g + 1] += byCluster_[g];
    cellsInOrder_.resize(nCells);
    fill_.assign(byCluster_.begin(), byCluster_.end() - 1);
    for (std::uint32_t cell = 0; cell < nCells; ++cell) {
      cellsInOrder_[fill_[cellCluster[cell]]++] = cell;
    }
    auto itemsOf = [&](std::uint32_t cell) { return members_.data() + cellStarts_[cell]; };
    auto sizeOf = [&](std::uint32_t cell) { return cellStarts_[cell + 1] - cellStarts_[cell]; };
    std::int64_t sum = 0;
    for (std::uint32_t g = 0; g < nClusters; ++g) {
      for (std::size_t s = byCluster_[g]; s < byCluster_[g + 1]; ++s) {
        for (std::size_t t = s + 1; t < byCluster_[g + 1]; ++t) {
          const std::uint32_t c1 = cellsInOrder_[s], c2 = cellsInOrder_[t];
          sum += crossSum(itemsOf(c1), sizeOf(c1), itemsOf(c2), sizeOf(c2));
        }
      }
    }
    return sum;
  }

  const Partitions<Id>& partitions_;
  const PairCounts<Count>& pairCounts_;
  const SumOptions& options_;
  const std::uint32_t nItems_;
  const bool avx2_;
  const bool avx2RowSums_;

  // The crossing table, and the ways of numbering its cells.
  CrossingCells cells_;
  CountedCells counted_;
  IndexedCells indexed_;
  HashedCells hashed_;
  // Cluster sizes and cells per cluster on either side of a crossing.
  std::vector<std::uint64_t> sizeR_, sizeD_;
  std::vector<std::uint32_t> cellsOfR_, cellsOfD_;
  // Items grouped by cluster (direct) or by changed cell (crossing).
  std::vector<std::uint32_t> members_;
  std::vector<std::size_t> groupStarts_, cellStarts_, fill_;
  std::vector<unsigned char> changes_;
  std::vector<std::uint32_t> picked_, pickedCell_;
  // Cells grouped by cluster, for changedSum; cells by size, for the
  // matching.
  std::vector<std::size_t> byCluster_;
  std::vector<std::uint32_t> cellsInOrder_;
  // The moved items, the keys of their rows' sums, and the r-cluster matched
  // to each d-cluster.
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> moved_, matchOfR_, matchOfD_, movedOut_, votes_;
  // Moving in turn: the cluster of each item as it stands, each d-cluster's
  // number there, and the sizes of the clusters so numbered.
  std::vector<Id> keys_;
  std::vector<std::uint32_t> slotOfD_, slotSizes_;
  // The column tasks waiting for a sweep, at most maxColumnTasks_ of them,
  // and the strip of stripWidth_ columns, as rows, that a sweep reads.
  std::vector<ColumnTask> columnTasks_, sortedTasks_;
  std::vector<Count> strip_;
  std::uint32_t stripWidth_ = 1;
  std::size_t maxColumnTasks_ = 0;
  MovedGroups movedByR_, movedByD_;
  // Per distinct partition: where its cluster labels start in
  // clusterLabels, and its cluster sizes (once summed) in clusterSizes_;
  // where its sums are a change from its reference's, that reference (kNone:
  // summed directly). All in one block, on a huge page from a megabyte on: a
  // chain of many partitions then pays a fault or two for them, not one per
  // 4 KiB.
  LargeArray<unsigned char> perPartition_;
  std::size_t* labelStart_ = nullptr;
  std::uint32_t* referenceOf_ = nullptr;
  std::uint32_t* clusterSizes_ = nullptr;

  // Throws std::bad_alloc.
  void allocatePerPartition() {
    const std::size_t nDistinct = partitions_.nDistinct();
    const std::size_t nLabels = partitions_.clusterLabels.size();
    const std::size_t bytes =
        nDistinct * sizeof(std::size_t) + (nDistinct + nLabels) * sizeof(std::uint32_t);
    const bool huge = bytes >= kHugePageBytes / 2;
    perPartition_ =
        allocateUninitialised<unsigned char>(huge ? std::max(bytes, kHugePageBytes) : bytes, huge);
    labelStart_ = reinterpret_cast<std::size_t*>(perPartition_.get());
    referenceOf_ = reinterpret_cast<std::uint32_t*>(labelStart_ + nDistinct);
    clusterSizes_ = referenceOf_ + nDistinct;
    if (nDistinct != 0) labelStart_[0] = 0;
    std::fill(clusterSizes_, clusterSizes_ + nLabels, 0u);
  }
  static constexpr std::uint64_t kMaxLabelPairs = 4096;
};

}  // namespace

template <class Id, class Count>
SamePairSums sumSamePairCounts(const Partitions<Id>& partitions,
                               const PairCounts<Count>& pairCounts, const SumOptions& options,
                               const InterruptCheck& interrupt) {
  InterruptPoll poll(interrupt);
  return Summer<Id, Count>(partitions, pairCounts, options).run(poll);
}

#define ORVANE_INSTANTIATE(Id, Count)                                                      \
  template SamePairSums sumSamePairCounts(const Partitions<Id>&, const PairCounts<Count>&, \
                                          const SumOptions&, const InterruptCheck&);
ORVANE_FOR_EACH_WIDTH_PAIR(ORVANE_INSTANTIATE)
#undef ORVANE_INSTANTIATE

}  // namespace orvane
