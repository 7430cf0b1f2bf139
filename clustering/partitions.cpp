#include "clustering/partitions.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "clustering/large_arrays.hpp"

namespace orvane {

namespace {

std::uint64_t checkedProduct(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) throw std::bad_alloc();
  return a * b;
}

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

// Distinct partitions by the hash of their ids, confirmed id for id.
class DistinctIndex {
 public:
  static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

  // The distinct partition for which equal(d) holds, or kAbsent after making
  // room for a new one, which the caller then stores as number `next`.
  template <class Equal>
  std::uint32_t findOrInsert(std::uint64_t hash, std::uint32_t next, Equal equal) {
    if ((std::size_t{next} + 1) * 2 > slots_.size()) grow();
    std::size_t slot = hash & (slots_.size() - 1);
    for (;;) {
      const std::uint32_t d = slots_[slot];
      if (d == kAbsent) {
        slots_[slot] = next;
        hashes_[slot] = hash;
        return kAbsent;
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
    slots_.assign(size, kAbsent);
    hashes_.assign(size, 0);
    for (std::size_t s = 0; s < oldSlots.size(); ++s) {
      if (oldSlots[s] == kAbsent) continue;
      std::size_t slot = oldHashes[s] & (size - 1);
      while (slots_[slot] != kAbsent) slot = (slot + 1) & (size - 1);
      slots_[slot] = oldSlots[s];
      hashes_[slot] = oldHashes[s];
    }
  }

  std::vector<std::uint32_t> slots_;
  std::vector<std::uint64_t> hashes_;
};

// Where the finding of partitions stands: the next candidate, and the
// stored labels of the candidate before it (null before the first).
struct Cursor {
  std::uint32_t candidate = 0;
  const Label* previousLabels = nullptr;
};

// Finds the distinct partitions of the candidates with ids of type Id,
// going on from what `partitions` holds.
template <class Id>
class PartitionFinder {
 public:
  static constexpr std::uint64_t kIdLimit = std::uint64_t{std::numeric_limits<Id>::max()} + 1;

  PartitionFinder(const LabelTable& table, Partitions<Id>& partitions, DenseRelabeller& relabeller,
                  InterruptPoll& poll)
      : table_(table),
        partitions_(partitions),
        relabeller_(relabeller),
        poll_(poll),
        dense_(table.nItems),
        rowBytes_(std::size_t{table.nItems} * sizeof(Id)) {
    // Partitions found with narrower ids are indexed again by their ids
    // at this width.
    for (std::uint32_t d = 0; d < partitions.nDistinct(); ++d) {
      index_.findOrInsert(hashOf(partitions.idsOf(d)), d, [](std::uint32_t) { return false; });
    }
  }

  // Finds the partitions of the candidates from `at` on. Returns where it
  // stopped: at the end, or at the first candidate with more clusters than
  // Id numbers.
  Cursor run(Cursor at) {
    const std::uint32_t nItems = table_.nItems;
    const Label* previous = at.previousLabels;
    std::vector<std::uint32_t>& partitionOf = partitions_.partitionOf;
    for (std::uint32_t k = at.candidate; k < table_.nClusterings; ++k) {
      poll_(nItems);
      // A candidate with the labels of the one before it, as a chain that
      // stays put writes it, is the same partition: the reader says so of a
      // repeated text, a comparison of labels finds the rest.
      if (k != 0 && table_.repeatsPreviousCandidate(k)) {
        partitionOf[k] = partitionOf[k - 1];
        continue;
      }
      const Label* labels = previous == nullptr ? table_.labels : previous + nItems;
      if (previous != nullptr &&
          std::memcmp(labels, previous, std::size_t{nItems} * sizeof(Label)) == 0) {
        partitionOf[k] = partitionOf[k - 1];
        previous = labels;
        continue;
      }
      const std::uint32_t nClusters = relabeller_.relabel(labels, nItems, dense_.data());
      if (nClusters > kIdLimit) return {k, previous};
      previous = labels;
      partitionOf[k] = distinctPartition(k, labels, nClusters);
    }
    return {table_.nClusterings, previous};
  }

 private:
  std::uint64_t hashOf(const Id* ids) const {
    return hashBytes(reinterpret_cast<const unsigned char*>(ids), rowBytes_);
  }

  // The distinct partition of candidate k, whose dense ids are in dense_: an
  // earlier one with the same ids, or a new one.
  std::uint32_t distinctPartition(std::uint32_t k, const Label* labels, std::uint32_t nClusters) {
    const std::uint32_t nItems = table_.nItems;
    const std::uint32_t next = partitions_.nDistinct();
    Id* const slot = partitions_.ids.get() + std::size_t{next} * nItems;
    for (std::uint32_t i = 0; i < nItems; ++i) slot[i] = static_cast<Id>(dense_[i]);
    const std::uint32_t d = index_.findOrInsert(hashOf(slot), next, [&](std::uint32_t e) {
      return std::memcmp(partitions_.idsOf(e), slot, rowBytes_) == 0;
    });
    if (d != DistinctIndex::kAbsent) return d;
    partitions_.firstCandidate.push_back(k);
    partitions_.nClusters.push_back(nClusters);
    // Ids number the clusters in order of first appearance.
    for (std::uint32_t i = 0, nextId = 0; nextId < nClusters; ++i) {
      if (dense_[i] == nextId) {
        partitions_.clusterLabels.push_back(labels[i]);
        ++nextId;
      }
    }
    return next;
  }

  const LabelTable& table_;
  Partitions<Id>& partitions_;
  DenseRelabeller& relabeller_;
  InterruptPoll& poll_;
  DistinctIndex index_;
  std::vector<std::uint32_t> dense_;
  std::size_t rowBytes_;
};

// Room for the ids of every candidate, untouched until written.
template <class Id>
std::unique_ptr<Id[]> allocateIds(const LabelTable& table) {
  return allocateUninitialised<Id>(checkedProduct(table.nClusterings, table.nItems), false);
}

template <class Id>
Partitions<Id> emptyPartitions(const LabelTable& table) {
  Partitions<Id> partitions;
  partitions.nClusterings = table.nClusterings;
  partitions.nItems = table.nItems;
  partitions.partitionOf.assign(table.nClusterings, 0u);
  partitions.ids = allocateIds<Id>(table);
  return partitions;
}

// The same partitions with ids of a wider type.
template <class Wide, class Narrow>
Partitions<Wide> widened(Partitions<Narrow>&& narrow, const LabelTable& table) {
  Partitions<Wide> wide;
  wide.nClusterings = narrow.nClusterings;
  wide.nItems = narrow.nItems;
  wide.ids = allocateIds<Wide>(table);
  std::copy(narrow.ids.get(), narrow.ids.get() + std::size_t{narrow.nDistinct()} * narrow.nItems,
            wide.ids.get());
  narrow.ids.reset();
  wide.partitionOf = std::move(narrow.partitionOf);
  wide.firstCandidate = std::move(narrow.firstCandidate);
  wide.nClusters = std::move(narrow.nClusters);
  wide.clusterLabels = std::move(narrow.clusterLabels);
  return wide;
}

}  // namespace

template <class Id>
std::vector<Label> Partitions<Id>::firstCandidateLabels(std::uint32_t d) const {
  std::size_t offset = 0;
  for (std::uint32_t e = 0; e < d; ++e) offset += nClusters[e];
  std::vector<Label> labels(nItems);
  const Id* dense = idsOf(d);
  for (std::uint32_t i = 0; i < nItems; ++i) labels[i] = clusterLabels[offset + dense[i]];
  return labels;
}

template struct Partitions<std::uint8_t>;
template struct Partitions<std::uint16_t>;
template struct Partitions<std::uint32_t>;

AnyPartitions findPartitions(const LabelTable& table, unsigned minIdBytes,
                             const InterruptCheck& interrupt) {
  InterruptPoll poll(interrupt);
  DenseRelabeller relabeller;
  Cursor at;
  Partitions<std::uint8_t> bytes;
  if (minIdBytes <= 1) {
    bytes = emptyPartitions<std::uint8_t>(table);
    at = PartitionFinder<std::uint8_t>(table, bytes, relabeller, poll).run(at);
    if (at.candidate == table.nClusterings) return bytes;
  }
  Partitions<std::uint16_t> halves;
  if (minIdBytes <= 2) {
    halves = minIdBytes <= 1 ? widened<std::uint16_t>(std::move(bytes), table)
                             : emptyPartitions<std::uint16_t>(table);
    at = PartitionFinder<std::uint16_t>(table, halves, relabeller, poll).run(at);
    if (at.candidate == table.nClusterings) return halves;
  }
  Partitions<std::uint32_t> words = minIdBytes <= 2
                                        ? widened<std::uint32_t>(std::move(halves), table)
                                        : emptyPartitions<std::uint32_t>(table);
  PartitionFinder<std::uint32_t>(table, words, relabeller, poll).run(at);
  return words;
}

// The relabelling.

std::uint32_t DenseRelabeller::relabel(const Label* labels, std::uint32_t nItems,
                                       std::uint32_t* ids) {
  // Labels that are small numbers, as samplers mostly write them, index a
  // table directly.
  Label largest = 0;
  for (std::uint32_t i = 0; i < nItems; ++i) largest = std::max(largest, labels[i]);
  const std::uint64_t directLimit =
      std::max<std::uint64_t>(kMinDirectLabels, std::uint64_t{nItems} * 8);
  if (largest < directLimit) return relabelDirectly(labels, nItems, ids, largest);
  if (stamps_.empty()) grow();
  for (;;) {
    if (++stamp_ == 0) {  // wrapped: clear every slot once
      std::fill(stamps_.begin(), stamps_.end(), 0u);
      stamp_ = 1;
    }
    switch (relabelByHash(labels, nItems, ids)) {
      case HashResult::done: return nClusters_;
      case HashResult::full: grow(); break;
      case HashResult::colliding: return relabelBySorting(labels, nItems, ids);
    }
  }
}

DenseRelabeller::HashResult DenseRelabeller::relabelByHash(const Label* labels,
                                                           std::uint32_t nItems,
                                                           std::uint32_t* ids) {
  nClusters_ = 0;
  const auto mask = static_cast<std::uint32_t>(stamps_.size() - 1);
  const auto limit = static_cast<std::uint32_t>(stamps_.size() / 2);
  // With the table at most half full, random labels take about one probe
  // beyond the first per item on average; a dozen means they collide on
  // purpose.
  std::uint64_t probesLeft = std::uint64_t{nItems} * 12 + 256;
  for (std::uint32_t i = 0; i < nItems; ++i) {
    const Label label = labels[i];
    auto slot = static_cast<std::uint32_t>(mixedLabel(label) >> shift_);
    for (;;) {
      if (stamps_[slot] != stamp_) {
        if (nClusters_ == limit) return HashResult::full;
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
      if (--probesLeft == 0) return HashResult::colliding;
      slot = (slot + 1) & mask;
    }
  }
  return HashResult::done;
}

// Through the table indexed by the label itself, its entries reset for the
// next candidate by bumping a stamp.
std::uint32_t DenseRelabeller::relabelDirectly(const Label* labels, std::uint32_t nItems,
                                               std::uint32_t* ids, Label largest) {
  if (directStamps_.size() <= largest) {
    const std::size_t size =
        std::max<std::size_t>(std::size_t{largest} + 1, directStamps_.size() * 2);
    directStamps_.assign(size, 0u);
    directValues_.resize(size);
    directStamp_ = 0;
  }
  if (++directStamp_ == 0) {
    std::fill(directStamps_.begin(), directStamps_.end(), 0u);
    directStamp_ = 1;
  }
  const std::uint32_t stamp = directStamp_;
  std::uint32_t* const stamps = directStamps_.data();
  std::uint32_t* const values = directValues_.data();
  std::uint32_t nClusters = 0;
  for (std::uint32_t i = 0; i < nItems; ++i) {
    const Label label = labels[i];
    if (stamps[label] != stamp) {
      stamps[label] = stamp;
      values[label] = nClusters++;
    }
    ids[i] = values[label];
  }
  return nClusters;
}

// Ids by sorting the items by label: O(n log n) whatever the labels.
std::uint32_t DenseRelabeller::relabelBySorting(const Label* labels, std::uint32_t nItems,
                                                std::uint32_t* ids) {
  ++nSorted_;
  sorted_.resize(nItems);
  for (std::uint32_t i = 0; i < nItems; ++i) sorted_[i] = std::uint64_t{labels[i]} << 32 | i;
  std::sort(sorted_.begin(), sorted_.end());
  // Each item first gets the number of its label's group (in label order),
  // then the groups are numbered in order of first appearance.
  std::uint32_t nGroups = 0;
  for (std::uint32_t s = 0; s < nItems; ++s) {
    if (s != 0 && sorted_[s] >> 32 != sorted_[s - 1] >> 32) ++nGroups;
    ids[static_cast<std::uint32_t>(sorted_[s])] = nGroups;
  }
  ++nGroups;
  std::vector<std::uint32_t>& dense = groupIds_;
  dense.assign(nGroups, std::numeric_limits<std::uint32_t>::max());
  std::uint32_t nClusters = 0;
  for (std::uint32_t i = 0; i < nItems; ++i) {
    std::uint32_t& id = dense[ids[i]];
    if (id == std::numeric_limits<std::uint32_t>::max()) id = nClusters++;
    ids[i] = id;
  }
  return nClusters;
}

void DenseRelabeller::grow() {
  const std::size_t size = stamps_.empty() ? 64 : stamps_.size() * 2;
  stamps_.assign(size, 0u);
  keys_.assign(size, 0u);
  values_.assign(size, 0u);
  stamp_ = 0;
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < size) ++bits;
  shift_ = 64 - bits;
}

}  // namespace orvane
