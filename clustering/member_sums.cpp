#include "clustering/member_sums.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace orvane {

template <class Id>
std::vector<std::uint32_t> partitionWeights(const Partitions<Id>& partitions) {
  std::vector<std::uint32_t> weights(partitions.nDistinct(), 0);
  for (std::uint32_t d : partitions.partitionOf) ++weights[d];
  return weights;
}

template std::vector<std::uint32_t> partitionWeights(const Partitions<std::uint8_t>&);
template std::vector<std::uint32_t> partitionWeights(const Partitions<std::uint16_t>&);
template std::vector<std::uint32_t> partitionWeights(const Partitions<std::uint32_t>&);

// --- the pair counts ---------------------------------------------------------

template <class Count>
MatrixMemberSums<Count>::MatrixMemberSums(const PairCounts<Count>& pairCounts,
                                          std::uint32_t slotCapacity)
    : pairCounts_(pairCounts),
      narrow_(std::uint64_t{pairCounts.nClusterings} * pairCounts.nItems <
              (std::uint64_t{1} << 32)) {
  reserveSlots(slotCapacity);
}

template <class Count>
void MatrixMemberSums<Count>::reserveSlots(std::uint32_t capacity) {
  if (capacity <= capacity_ && (!wide_.empty() || !narrow32_.empty())) return;
  capacity_ = std::max(capacity, capacity_);
  // Four accumulators of capacity + 1 bins, the last for items placed nowhere.
  const std::size_t size = 4 * (std::size_t{capacity_} + 1);
  if (narrow_) {
    narrow32_.assign(size, 0);
  } else {
    wide_.assign(size, 0);
  }
}

template <class Count>
template <class Acc>
void MatrixMemberSums<Count>::accumulate(std::uint32_t item, const std::uint32_t* slots,
                                         std::uint32_t nSlots, std::uint64_t* sums) {
  Acc* acc;
  if constexpr (sizeof(Acc) == sizeof(std::uint32_t)) {
    acc = narrow32_.data();
  } else {
    acc = wide_.data();
  }
  const std::size_t bins = std::size_t{capacity_} + 1;
  Acc* const a0 = acc;
  Acc* const a1 = acc + bins;
  Acc* const a2 = acc + 2 * bins;
  Acc* const a3 = acc + 3 * bins;
  std::fill(acc, acc + 4 * bins, Acc{0});
  const Count* row = pairCounts_.row(item);
  const std::uint32_t n = pairCounts_.nItems;
  const std::uint32_t nowhere = capacity_;
  auto bin = [&](std::uint32_t j) { return std::min(slots[j], nowhere); };
  std::uint32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    a0[bin(j)] += row[j];
    a1[bin(j + 1)] += row[j + 1];
    a2[bin(j + 2)] += row[j + 2];
    a3[bin(j + 3)] += row[j + 3];
  }
  for (; j < n; ++j) a0[bin(j)] += row[j];
  for (std::uint32_t k = 0; k < nSlots; ++k) sums[k] = std::uint64_t{a0[k]} + a1[k] + a2[k] + a3[k];
}

template <class Count>
void MatrixMemberSums<Count>::memberSums(std::uint32_t item, const std::uint32_t* slots,
                                         std::uint32_t nSlots, std::uint64_t* sums) {
  if (narrow_) {
    accumulate<std::uint32_t>(item, slots, nSlots, sums);
  } else {
    accumulate<std::uint64_t>(item, slots, nSlots, sums);
  }
}

template class MatrixMemberSums<std::uint16_t>;
template class MatrixMemberSums<std::uint32_t>;

// --- the tables of the draws -------------------------------------------------

namespace {

// Below these, the sums of one item over every distinct draw fit the
// narrow accumulators: K N < 2^32 for the member sums; K 2^46 < 2^63 for
// the entropy sums, each step being below 2^46.
constexpr std::uint64_t kNarrowMemberSums = std::uint64_t{1} << 32;
constexpr std::uint64_t kNarrowEntropyDraws = std::uint64_t{1} << 17;

}  // namespace

template <class Id>
DrawTables<Id>::DrawTables(const Partitions<Id>& partitions,
                           const std::vector<std::uint32_t>& weights, std::uint32_t slotCapacity)
    : nItems_(partitions.nItems),
      nDistinct_(partitions.nDistinct()),
      weights_(weights),
      narrow_(std::uint64_t{partitions.nClusterings} * partitions.nItems < kNarrowMemberSums),
      narrowEntropy_(partitions.nClusterings < kNarrowEntropyDraws) {
  rowStart_.resize(nDistinct_);
  std::uint64_t rows = 0;
  for (std::uint32_t d = 0; d < nDistinct_; ++d) {
    rowStart_[d] = static_cast<std::uint32_t>(rows);
    rows += partitions.nClusters[d];
    nDraws_ += weights_[d];
    if (rows > 0xffffffffu) throw std::bad_alloc();
  }
  nRows_ = static_cast<std::uint32_t>(rows);
  rowWeights_.resize(nRows_);
  for (std::uint32_t d = 0; d < nDistinct_; ++d)
    std::fill(rowWeights_.begin() + rowStart_[d],
              rowWeights_.begin() + rowStart_[d] + partitions.nClusters[d], weights_[d]);
  if (nDistinct_ != 0 && std::uint64_t{nItems_} > SIZE_MAX / sizeof(Id) / nDistinct_)
    throw std::bad_alloc();
  itemIds_ = allocateUninitialised<Id>(std::uint64_t{nItems_} * nDistinct_, true);
  // Transposed a block of partitions at a time, so that the writes of
  // each item's ids stay in a few lines.
  constexpr std::uint32_t kBlock = 64;
  for (std::uint32_t d0 = 0; d0 < nDistinct_; d0 += kBlock) {
    const std::uint32_t d1 = std::min(nDistinct_, d0 + kBlock);
    for (std::uint32_t i = 0; i < nItems_; ++i) {
      Id* out = itemIds_.get() + std::size_t{i} * nDistinct_;
      for (std::uint32_t d = d0; d < d1; ++d) out[d] = partitions.idsOf(d)[i];
    }
  }
  reserveSlots(std::max<std::uint32_t>(slotCapacity, 1));
}

template <class Id>
void DrawTables<Id>::reserveSlots(std::uint32_t capacity) {
  if (capacity <= capacity_) return;
  if (nRows_ != 0 && std::uint64_t{capacity} > SIZE_MAX / sizeof(std::uint32_t) / nRows_)
    throw std::bad_alloc();
  LargeArray<std::uint32_t> grown =
      allocateUninitialised<std::uint32_t>(std::uint64_t{nRows_} * capacity, true);
  for (std::uint32_t r = 0; r < nRows_; ++r) {
    std::uint32_t* to = grown.get() + std::size_t{r} * capacity;
    if (capacity_ != 0) std::memcpy(to, row(r), sizeof(std::uint32_t) * capacity_);
    std::fill(to + capacity_, to + capacity, 0u);
  }
  counts_ = std::move(grown);
  capacity_ = capacity;
}

template <class Id>
void DrawTables<Id>::add(std::uint32_t item, std::uint32_t slot) {
  const Id* ids = itemIds_.get() + std::size_t{item} * nDistinct_;
  std::uint32_t* const counts = counts_.get() + slot;
  for (std::uint32_t d = 0; d < nDistinct_; ++d)
    ++counts[std::size_t{rowStart_[d] + ids[d]} * capacity_];
}

template <class Id>
void DrawTables<Id>::remove(std::uint32_t item, std::uint32_t slot) {
  const Id* ids = itemIds_.get() + std::size_t{item} * nDistinct_;
  std::uint32_t* const counts = counts_.get() + slot;
  for (std::uint32_t d = 0; d < nDistinct_; ++d)
    --counts[std::size_t{rowStart_[d] + ids[d]} * capacity_];
}

namespace {

// sums[k] += the weighted counts of the item's row of every distinct
// partition, for k < nSlots.
template <class Acc, class Id>
void addRows(const std::uint32_t* counts, std::size_t capacity, const std::uint32_t* rowStart,
             const std::uint32_t* weights, const Id* ids, std::uint32_t nDistinct,
             std::uint32_t nSlots, Acc* acc) {
  for (std::uint32_t d = 0; d < nDistinct; ++d) {
    const std::uint32_t* row = counts + std::size_t{rowStart[d] + ids[d]} * capacity;
    const Acc w = static_cast<Acc>(weights[d]);
    if (w == 1) {
      for (std::uint32_t k = 0; k < nSlots; ++k) acc[k] += row[k];
    } else {
      for (std::uint32_t k = 0; k < nSlots; ++k) acc[k] += w * row[k];
    }
  }
}

// The same of the steps of the counts (with the step of the count less one
// at slot `own`, where the item itself is counted), in Acc.
template <class Acc, class Id, class Step>
void addSteps(const std::uint32_t* counts, std::size_t capacity, const std::uint32_t* rowStart,
              const std::uint32_t* weights, const Id* ids, std::uint32_t nDistinct,
              std::uint32_t nSlots, Step step, Acc* acc) {
  for (std::uint32_t d = 0; d < nDistinct; ++d) {
    const std::uint32_t* row = counts + std::size_t{rowStart[d] + ids[d]} * capacity;
    const Acc w = static_cast<Acc>(weights[d]);
    for (std::uint32_t k = 0; k < nSlots; ++k) acc[k] += w * static_cast<Acc>(step(row[k]));
  }
}

}  // namespace

template <class Id>
void DrawTables<Id>::memberSums(std::uint32_t item, std::uint32_t own, std::uint32_t nSlots,
                                std::uint64_t* sums) const {
  const Id* ids = itemIds_.get() + std::size_t{item} * nDistinct_;
  if (narrow_) {
    // In 32-bit lanes, widened once: four sums to a 128-bit vector in place of two.
    std::uint32_t acc[256];
    for (std::uint32_t k0 = 0; k0 < nSlots; k0 += 256) {
      const std::uint32_t n = std::min<std::uint32_t>(256, nSlots - k0);
      std::fill(acc, acc + n, 0u);
      addRows(counts_.get() + k0, capacity_, rowStart_.data(), weights_.data(), ids, nDistinct_, n,
              acc);
      for (std::uint32_t k = 0; k < n; ++k) sums[k0 + k] = acc[k];
    }
  } else {
    std::fill(sums, sums + nSlots, std::uint64_t{0});
    addRows(counts_.get(), capacity_, rowStart_.data(), weights_.data(), ids, nDistinct_, nSlots,
            sums);
  }
  if (own != kNoSlot) sums[own] -= nDraws_;
}

template <class Id>
std::uint64_t DrawTables<Id>::memberSum(std::uint32_t item, std::uint32_t own,
                                        std::uint32_t slot) const {
  const Id* ids = itemIds_.get() + std::size_t{item} * nDistinct_;
  const std::uint32_t* const counts = counts_.get() + slot;
  std::uint64_t sum = 0;
  for (std::uint32_t d = 0; d < nDistinct_; ++d)
    sum += std::uint64_t{weights_[d]} * counts[std::size_t{rowStart_[d] + ids[d]} * capacity_];
  return slot == own ? sum - nDraws_ : sum;
}

template <class Id>
void DrawTables<Id>::entropySums(std::uint32_t item, std::uint32_t own, std::uint32_t nSlots,
                                 const EntropyTerms& terms, Int128* sums) const {
  const Id* ids = itemIds_.get() + std::size_t{item} * nDistinct_;
  const bool tabulated = terms.nSteps() >= nItems_;  // every count is below nItems
  const std::int64_t* table = terms.steps();
  auto fromTable = [table](std::uint32_t n) { return table[n]; };
  auto computed = [&terms](std::uint32_t n) { return terms.step(n); };
  for (std::uint32_t k0 = 0; k0 < nSlots; k0 += 256) {
    const std::uint32_t n = std::min<std::uint32_t>(256, nSlots - k0);
    if (narrowEntropy_) {
      std::int64_t acc[256];
      std::fill(acc, acc + n, std::int64_t{0});
      if (tabulated) {
        addSteps(counts_.get() + k0, capacity_, rowStart_.data(), weights_.data(), ids, nDistinct_,
                 n, fromTable, acc);
      } else {
        addSteps(counts_.get() + k0, capacity_, rowStart_.data(), weights_.data(), ids, nDistinct_,
                 n, computed, acc);
      }
      for (std::uint32_t k = 0; k < n; ++k) sums[k0 + k] = acc[k];
    } else {
      std::fill(sums + k0, sums + k0 + n, Int128{0});
      addSteps(counts_.get() + k0, capacity_, rowStart_.data(), weights_.data(), ids, nDistinct_, n,
               computed, sums + k0);
    }
  }
  if (own != kNoSlot) sums[own] = entropySum(item, own, own, terms);
}

template <class Id>
Int128 DrawTables<Id>::entropySum(std::uint32_t item, std::uint32_t own, std::uint32_t slot,
                                  const EntropyTerms& terms) const {
  const Id* ids = itemIds_.get() + std::size_t{item} * nDistinct_;
  const std::uint32_t* const counts = counts_.get() + slot;
  const std::uint32_t less = slot == own ? 1 : 0;
  Int128 sum = 0;
  for (std::uint32_t d = 0; d < nDistinct_; ++d) {
    const std::uint32_t n = counts[std::size_t{rowStart_[d] + ids[d]} * capacity_] - less;
    sum += static_cast<Int128>(weights_[d]) * terms.step(n);
  }
  return sum;
}

template class DrawTables<std::uint8_t>;
template class DrawTables<std::uint16_t>;
template class DrawTables<std::uint32_t>;

}  // namespace orvane
