#include "clustering/partitions.hpp"

#include "clustering/large_arrays.hpp"

#include <emmintrin.h>

#include <cstring>
#include <limits>
#include <new>

namespace {

// Uninitialised bytes, on huge pages only when written in full.
std::unique_ptr<unsigned char[]> allocateBytes(std::uint64_t n, bool writtenInFull = false) {
  return allocateUninitialised<unsigned char>(n, writtenInFull);
}

std::uint64_t checkedProduct(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) throw std::bad_alloc();
  return a * b;
}

// Maps the labels of one candidate to dense ids in order of first
// appearance: an open-addressing table whose slots are reset for the next
// candidate by bumping a stamp rather than by clearing them.
class DenseRelabeller {
 public:
  // Writes the ids of `labels` to `ids`; returns the number of clusters.
  std::uint32_t relabel(const Label* labels, std::uint32_t nItems, std::uint32_t* ids) {
    for (;;) {
      nextStamp();
      if (relabelOnce(labels, nItems, ids)) return nClusters_;
      grow();
    }
  }

 private:
  void nextStamp() {
    if (++stamp_ == 0) {  // wrapped: clear every slot once
      std::fill(stamps_.begin(), stamps_.end(), 0u);
      stamp_ = 1;
    }
  }

  // False when the table filled past half: grow, and do the row again.
  bool relabelOnce(const Label* labels, std::uint32_t nItems, std::uint32_t* ids) {
    nClusters_ = 0;
    if (stamps_.empty()) return false;
    const std::uint32_t mask = static_cast<std::uint32_t>(stamps_.size() - 1);
    const std::uint32_t limit = static_cast<std::uint32_t>(stamps_.size() / 2);
    for (std::uint32_t i = 0; i < nItems; ++i) {
      const Label label = labels[i];
      // The top bits of a 64-bit Fibonacci hash: labels that a sampler
      // writes as multiples of one constant plus another (the 32-bit golden
      // ratio among them) would fall on a few slots under a 32-bit one.
      std::uint32_t slot =
          static_cast<std::uint32_t>((std::uint64_t{label} * 0x9E3779B97F4A7C15u) >> (32 + shift_));
      for (;;) {
        if (stamps_[slot] != stamp_) {
          if (nClusters_ == limit) return false;
          stamps_[slot] = stamp_;
          keys_[slot] = label;
          values_[slot] = nClusters_;
          ids[i] = nClusters_++;
          break;
        }
        if (keys_[slot] == label) {
          ids[i] = values_[slot];
          break;
        }
        slot = (slot + 1) & mask;
      }
    }
    return true;
  }

  void grow() {
    const std::size_t size = stamps_.empty() ? 64 : stamps_.size() * 2;
    stamps_.assign(size, 0u);
    keys_.assign(size, 0u);
    values_.assign(size, 0u);
    stamp_ = 0;
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < size) ++bits;
    shift_ = 32 - bits;
  }

  std::vector<std::uint32_t> stamps_, keys_, values_;
  std::uint32_t stamp_ = 0;
  unsigned shift_ = 32;
  std::uint32_t nClusters_ = 0;
};

std::uint64_t hashBytes(const unsigned char* bytes, std::size_t n) {
  std::uint64_t h = 0x243F6A8885A308D3u ^ n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    h = (h ^ word) * 0x9E3779B97F4A7C15u;
    h ^= h >> 31;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes + i, n - i);
  h = (h ^ tail) * 0x9E3779B97F4A7C15u;
  return h ^ (h >> 29);
}

// Distinct partitions by the hash of their ids, confirmed byte for byte.
class DistinctIndex {
 public:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

  // The distinct partition whose ids equal `ids`, or kEmpty after making
  // room for a new one, which the caller then stores as number `next`.
  template <class Equal>
  std::uint32_t findOrInsert(std::uint64_t hash, std::uint32_t next, Equal equal) {
    if ((std::size_t{next} + 1) * 2 > slots_.size()) grow();
    std::size_t slot = hash & (slots_.size() - 1);
    for (;;) {
      const std::uint32_t d = slots_[slot];
      if (d == kEmpty) {
        slots_[slot] = next;
        hashes_[slot] = hash;
        return kEmpty;
      }
      if (hashes_[slot] == hash && equal(d)) return d;
      slot = (slot + 1) & (slots_.size() - 1);
    }
  }

 private:
  void grow() {
    std::vector<std::uint32_t> oldSlots = std::move(slots_);
    std::vector<std::uint64_t> oldHashes = std::move(hashes_);
    const std::size_t size = oldSlots.empty() ? 64 : oldSlots.size() * 2;
    slots_.assign(size, kEmpty);
    hashes_.assign(size, 0);
    for (std::size_t s = 0; s < oldSlots.size(); ++s) {
      if (oldSlots[s] == kEmpty) continue;
      std::size_t slot = oldHashes[s] & (size - 1);
      while (slots_[slot] != kEmpty) slot = (slot + 1) & (size - 1);
      slots_[slot] = oldSlots[s];
      hashes_[slot] = oldHashes[s];
    }
  }

  std::vector<std::uint32_t> slots_;
  std::vector<std::uint64_t> hashes_;
};

// out + c * outStride, for c from 0 to 15, receives byte `from + c` of each
// of rows[0] to rows[15]: a 16 x 16 transpose in four rounds of interleaving
// row j with row j + 8.
inline void transposeBytes16(const unsigned char* const* rows, std::uint32_t from,
                             unsigned char* out, std::size_t outStride) {
  __m128i x[16], y[16];
  for (int t = 0; t < 16; ++t) x[t] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + from));
  for (int round = 0; round < 2; ++round) {
    for (int j = 0; j < 8; ++j) {
      y[2 * j] = _mm_unpacklo_epi8(x[j], x[j + 8]);
      y[2 * j + 1] = _mm_unpackhi_epi8(x[j], x[j + 8]);
    }
    for (int j = 0; j < 8; ++j) {
      x[2 * j] = _mm_unpacklo_epi8(y[j], y[j + 8]);
      x[2 * j + 1] = _mm_unpackhi_epi8(y[j], y[j + 8]);
    }
  }
  for (std::size_t c = 0; c < 16; ++c) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c * outStride), x[c]);
  }
}

// The columns of the item-major table, in order, by the partition of each
// and the candidates it stands for: `f(d, weight)` for each column.
template <class F>
void forEachColumn(const Partitions& partitions, bool byRuns, F f) {
  const std::vector<std::uint32_t>& partitionOf = partitions.partitionOf;
  for (std::uint32_t k = 0; k < partitions.nClusterings;) {
    std::uint32_t weight = 1;
    if (byRuns) {
      while (weight < kMaxColumnWeight && k + weight < partitions.nClusterings &&
             partitionOf[k + weight] == partitionOf[k])
        ++weight;
    }
    f(partitionOf[k], weight);
    k += weight;
  }
}

// Lays out the item-major table (and the column weights, by runs) from the
// distinct partitions' ids and partitionOf.
template <class Id>
void layOutItemMajor(Partitions& partitions, ColumnLayout layout) {
  const std::uint32_t nItems = partitions.nItems;
  std::uint32_t runColumns = 0;
  forEachColumn(partitions, true, [&](std::uint32_t, std::uint32_t) { ++runColumns; });
  const bool byRuns = layout == ColumnLayout::perRun ||
                      (layout == ColumnLayout::automatic &&
                       std::uint64_t{runColumns} * 2 <= partitions.nClusterings);
  partitions.nColumns = byRuns ? runColumns : partitions.nClusterings;
  const std::uint64_t columnBytes = checkedProduct(partitions.nColumns, sizeof(Id));
  const std::uint64_t stride =
      (columnBytes + kItemRowAlignment - 1) / kItemRowAlignment * kItemRowAlignment;
  partitions.itemStride = static_cast<std::size_t>(stride);
  partitions.itemMajor = allocateBytes(checkedProduct(stride, nItems), true);
  unsigned char* const itemMajor = partitions.itemMajor.get();
  for (std::uint32_t i = 0; i < nItems; ++i) {
    std::memset(itemMajor + std::size_t{i} * stride + columnBytes, 0,
                static_cast<std::size_t>(stride - columnBytes));
  }
  partitions.columnWeights.reset();
  Id* weights = nullptr;
  if (byRuns) {
    partitions.columnWeights = allocateBytes(stride);
    std::memset(partitions.columnWeights.get(), 0, static_cast<std::size_t>(stride));
    weights = reinterpret_cast<Id*>(partitions.columnWeights.get());
  }

  // The table is written a block of columns at a time: for each item, the
  // ids of the block's columns side by side, so that every write goes to
  // consecutive bytes of one row rather than one byte to each of nItems
  // rows per column.
  constexpr std::uint32_t kBlock = 64;
  const Id* blockIds[kBlock];
  std::uint32_t nBlock = 0;
  std::uint32_t firstColumn = 0;  // of the block
  auto writeBlock = [&]() {
    std::uint32_t i = 0;
    if constexpr (sizeof(Id) == 1) {
      // Byte ids of a full block: 16 x 16 transposes in SSE2, which every
      // x86-64 processor has.
      if (nBlock == kBlock) {
        for (; i + 16 <= nItems; i += 16) {
          for (std::uint32_t t0 = 0; t0 < kBlock; t0 += 16) {
            unsigned char* columns = itemMajor + std::size_t{i} * stride + firstColumn + t0;
            transposeBytes16(reinterpret_cast<const unsigned char* const*>(blockIds + t0), i,
                             columns, stride);
          }
        }
      }
    }
    for (; i < nItems; ++i) {
      Id* out = reinterpret_cast<Id*>(itemMajor + std::size_t{i} * stride) + firstColumn;
      for (std::uint32_t t = 0; t < nBlock; ++t) out[t] = blockIds[t][i];
    }
    firstColumn += nBlock;
    nBlock = 0;
  };
  std::uint32_t column = 0;
  forEachColumn(partitions, byRuns, [&](std::uint32_t d, std::uint32_t weight) {
    if (weights != nullptr) weights[column] = static_cast<Id>(weight);
    ++column;
    blockIds[nBlock++] = partitions.ids<Id>(d);
    if (nBlock == kBlock) writeBlock();
  });
  writeBlock();
}

// The stored rows of a table, and which candidates repeat the one before
// and have none (null: every candidate has its row).
struct StoredRows {
  const Label* rows;
  const std::uint64_t* repeatsPrevious;
  bool repeats(std::uint32_t k) const {
    return repeatsPrevious != nullptr && (repeatsPrevious[k / 64] >> (k % 64) & 1) != 0;
  }
};

// Fills `partitions` with ids of type Id; false when some candidate has more
// clusters than Id can number.
template <class Id>
bool buildWith(StoredRows table, std::uint32_t nClusterings, std::uint32_t nItems,
               ColumnLayout layout, Partitions& partitions) {
  constexpr std::uint64_t kIdLimit = std::uint64_t{std::numeric_limits<Id>::max()} + 1;
  const std::size_t rowBytes = std::size_t{nItems} * sizeof(Id);
  partitions.idBytes = sizeof(Id);
  partitions.distinctIds =
      allocateBytes(checkedProduct(checkedProduct(nClusterings, sizeof(Id)), nItems));
  partitions.firstCandidate.clear();
  partitions.nClusters.clear();
  partitions.clusterLabels.clear();
  partitions.partitionOf.assign(nClusterings, 0u);

  DenseRelabeller relabeller;
  DistinctIndex index;
  std::vector<std::uint32_t> dense(nItems);
  std::vector<Id> packed(nItems);
  const Id* previous = nullptr;  // ids of the previous candidate
  const Label* row = nullptr;  // the labels of candidate k - 1, then k
  for (std::uint32_t k = 0; k < nClusterings; ++k) {
    const Id* ids;
    std::uint32_t d;
    // A candidate with the labels of the one before it, as a chain that
    // stays put writes it, is the same partition: the reader says so of a
    // repeated text, a comparison of labels finds the rest.
    bool same = k != 0 && table.repeats(k);
    if (!same) {
      const Label* next = row == nullptr ? table.rows : row + nItems;
      same = row != nullptr && std::memcmp(next, row, std::size_t{nItems} * sizeof(Label)) == 0;
      row = next;
    }
    if (same) {
      d = partitions.partitionOf[k - 1];
      ids = previous;
    } else {
      const std::uint32_t nClusters = relabeller.relabel(row, nItems, dense.data());
      if (nClusters > kIdLimit) return false;
      for (std::uint32_t i = 0; i < nItems; ++i) packed[i] = static_cast<Id>(dense[i]);
      const auto* bytes = reinterpret_cast<const unsigned char*>(packed.data());
      const std::uint32_t next = partitions.nDistinct();
      d = index.findOrInsert(hashBytes(bytes, rowBytes), next, [&](std::uint32_t e) {
        return std::memcmp(partitions.ids<Id>(e), packed.data(), rowBytes) == 0;
      });
      if (d == DistinctIndex::kEmpty) {
        d = next;
        std::memcpy(partitions.distinctIds.get() + std::size_t{d} * rowBytes, bytes, rowBytes);
        partitions.firstCandidate.push_back(k);
        partitions.nClusters.push_back(nClusters);
        // Ids number the clusters in order of first appearance.
        for (std::uint32_t i = 0, nextId = 0; nextId < nClusters; ++i) {
          if (dense[i] == nextId) {
            partitions.clusterLabels.push_back(row[i]);
            ++nextId;
          }
        }
      }
      ids = partitions.ids<Id>(d);
    }
    partitions.partitionOf[k] = d;
    previous = ids;
  }
  layOutItemMajor<Id>(partitions, layout);
  return true;
}

Partitions findPartitionsOf(StoredRows table, std::uint32_t nClusterings, std::uint32_t nItems,
                            unsigned minIdBytes, ColumnLayout layout) {
  Partitions partitions;
  partitions.nClusterings = nClusterings;
  partitions.nItems = nItems;
  if (nItems == 0) {  // every candidate is the one empty partition
    partitions.firstCandidate.push_back(0);
    partitions.nClusters.push_back(0);
    partitions.partitionOf.assign(nClusterings, 0u);
    partitions.itemMajor = allocateBytes(0);
    partitions.distinctIds = allocateBytes(0);
    return partitions;
  }
  if (minIdBytes <= 1 && buildWith<std::uint8_t>(table, nClusterings, nItems, layout, partitions)) {
    return partitions;
  }
  if (minIdBytes <= 2 && buildWith<std::uint16_t>(table, nClusterings, nItems, layout, partitions)) {
    return partitions;
  }
  buildWith<std::uint32_t>(table, nClusterings, nItems, layout, partitions);
  return partitions;
}

}  // namespace

Partitions findPartitions(const Label* clusterings, std::uint32_t nClusterings,
                          std::uint32_t nItems, unsigned minIdBytes, ColumnLayout layout) {
  return findPartitionsOf(StoredRows{clusterings, nullptr}, nClusterings, nItems, minIdBytes,
                          layout);
}

Partitions findPartitions(const CandidatesRead& read) {
  return findPartitionsOf(StoredRows{read.clusterings.get(), read.repeatsPrevious.get()},
                          read.nClusterings, read.nItems, 1, ColumnLayout::automatic);
}
