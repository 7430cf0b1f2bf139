#include "clustering/partitions.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "clustering/large_arrays.hpp"
#include "clustering/out_of_memory.hpp"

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

// Adds the distinct partitions of candidates, one at a time, with ids of
// type Id, to what `partitions` holds.
template <class Id>
class PartitionFinder {
 public:
  static constexpr std::uint64_t kIdLimit = std::uint64_t{std::numeric_limits<Id>::max()} + 1;

  explicit PartitionFinder(Partitions<Id>& partitions)
      : partitions_(partitions), rowBytes_(std::size_t{partitions.nItems} * sizeof(Id)) {
    // Partitions found with narrower ids are indexed again by their ids
    // at this width.
    for (std::uint32_t d = 0; d < partitions.nDistinct(); ++d) {
      index_.findOrInsert(hashOf(partitions.idsOf(d)), d, [](std::uint32_t) { return false; });
    }
  }

  // The next candidate, whose labels are `labels` and dense ids `dense`
  // (nClusters clusters, at most kIdLimit): an earlier distinct partition
  // with the same ids, or a new one.
  void add(const Label* labels, const std::uint32_t* dense, std::uint32_t nClusters) {
    const std::uint32_t nItems = partitions_.nItems;
    const auto k = static_cast<std::uint32_t>(partitions_.partitionOf.size());
    const std::uint32_t next = partitions_.nDistinct();
    Id* const slot = partitions_.ids.get() + std::size_t{next} * nItems;
    for (std::uint32_t i = 0; i < nItems; ++i) slot[i] = static_cast<Id>(dense[i]);
    const std::uint32_t d = index_.findOrInsert(hashOf(slot), next, [&](std::uint32_t e) {
      return std::memcmp(partitions_.idsOf(e), slot, rowBytes_) == 0;
    });
    if (d != DistinctIndex::kAbsent) {
      partitions_.partitionOf.push_back(d);
      return;
    }
    partitions_.partitionOf.push_back(next);
    partitions_.firstCandidate.push_back(k);
    partitions_.nClusters.push_back(nClusters);
    // Ids number the clusters in order of first appearance.
    for (std::uint32_t i = 0, nextId = 0; nextId < nClusters; ++i) {
      if (dense[i] == nextId) {
        partitions_.clusterLabels.push_back(labels[i]);
        ++nextId;
      }
    }
  }

 private:
  std::uint64_t hashOf(const Id* ids) const {
    return hashBytes(reinterpret_cast<const unsigned char*>(ids), rowBytes_);
  }

  Partitions<Id>& partitions_;
  DistinctIndex index_;
  std::size_t rowBytes_;
};

// Room for the ids of every candidate, untouched until written.
template <class Id>
std::unique_ptr<Id[]> allocateIds(std::uint32_t nClusterings, std::uint32_t nItems) {
  return allocateUninitialised<Id>(checkedProduct(nClusterings, nItems), false);
}

template <class Id>
Partitions<Id> emptyPartitions(std::uint32_t nClusterings, std::uint32_t nItems) {
  Partitions<Id> partitions;
  partitions.nClusterings = nClusterings;
  partitions.nItems = nItems;
  partitions.ids = allocateIds<Id>(nClusterings, nItems);
  return partitions;
}

// The same partitions with ids of a wider type.
template <class Wide, class Narrow>
Partitions<Wide> widened(Partitions<Narrow>&& narrow) {
  Partitions<Wide> wide;
  wide.nClusterings = narrow.nClusterings;
  wide.nItems = narrow.nItems;
  wide.ids = allocateIds<Wide>(narrow.nClusterings, narrow.nItems);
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

// The partitions and the finder of each width; a wider one takes over the
// partitions found so far.
struct PartitionBuilder::Widths {
  Partitions<std::uint8_t> bytes;
  Partitions<std::uint16_t> halves;
  Partitions<std::uint32_t> words;
  std::optional<PartitionFinder<std::uint8_t>> byteFinder;
  std::optional<PartitionFinder<std::uint16_t>> halfFinder;
  std::optional<PartitionFinder<std::uint32_t>> wordFinder;
};

PartitionBuilder::PartitionBuilder(std::uint32_t nClusterings, std::uint32_t nItems,
                                   unsigned minIdBytes, const InterruptCheck& interrupt)
    : widths_(std::make_unique<Widths>()),
      nItems_(nItems),
      idBytes_(minIdBytes <= 1   ? 1
               : minIdBytes <= 2 ? 2
                                 : 4),
      poll_(interrupt),
      dense_(nItems) {
  switch (idBytes_) {
    case 1:
      widths_->bytes = emptyPartitions<std::uint8_t>(nClusterings, nItems);
      widths_->byteFinder.emplace(widths_->bytes);
      break;
    case 2:
      widths_->halves = emptyPartitions<std::uint16_t>(nClusterings, nItems);
      widths_->halfFinder.emplace(widths_->halves);
      break;
    default:
      widths_->words = emptyPartitions<std::uint32_t>(nClusterings, nItems);
      widths_->wordFinder.emplace(widths_->words);
      break;
  }
}

PartitionBuilder::~PartitionBuilder() = default;

std::vector<std::uint32_t>& PartitionBuilder::partitionOf() {
  switch (idBytes_) {
    case 1: return widths_->bytes.partitionOf;
    case 2: return widths_->halves.partitionOf;
    default: return widths_->words.partitionOf;
  }
}

void PartitionBuilder::repeat() {
  std::vector<std::uint32_t>& of = partitionOf();
  try {
    of.push_back(of.back());
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(Allocation::partitions);
  }
}

void PartitionBuilder::candidate(const Label* labels) {
  poll_(nItems_);
  try {
    add(labels);
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(Allocation::partitions);
  }
}

void PartitionBuilder::add(const Label* labels) {
  // A candidate with the labels of the one before it, as a chain that stays
  // put writes it, is the same partition.
  if (previous_ != nullptr &&
      std::memcmp(labels, previous_, std::size_t{nItems_} * sizeof(Label)) == 0) {
    previous_ = labels;
    std::vector<std::uint32_t>& of = partitionOf();
    return of.push_back(of.back());
  }
  previous_ = labels;
  const std::uint32_t nClusters = relabeller_.relabel(labels, nItems_, dense_.data());
  if (idBytes_ == 1 && nClusters > PartitionFinder<std::uint8_t>::kIdLimit) {
    widths_->byteFinder.reset();
    widths_->halves = widened<std::uint16_t>(std::move(widths_->bytes));
    widths_->halfFinder.emplace(widths_->halves);
    idBytes_ = 2;
  }
  if (idBytes_ == 2 && nClusters > PartitionFinder<std::uint16_t>::kIdLimit) {
    widths_->halfFinder.reset();
    widths_->words = widened<std::uint32_t>(std::move(widths_->halves));
    widths_->wordFinder.emplace(widths_->words);
    idBytes_ = 4;
  }
  switch (idBytes_) {
    case 1: return widths_->byteFinder->add(labels, dense_.data(), nClusters);
    case 2: return widths_->halfFinder->add(labels, dense_.data(), nClusters);
    default: return widths_->wordFinder->add(labels, dense_.data(), nClusters);
  }
}

AnyPartitions PartitionBuilder::finish() {
  switch (idBytes_) {
    case 1: return std::move(widths_->bytes);
    case 2: return std::move(widths_->halves);
    default: return std::move(widths_->words);
  }
}

AnyPartitions findPartitions(const LabelTable& table, unsigned minIdBytes,
                             const InterruptCheck& interrupt) {
  PartitionBuilder builder(table.nClusterings, table.nItems, minIdBytes, interrupt);
  const Label* stored = table.labels;
  for (std::uint32_t k = 0; k < table.nClusterings; ++k) {
    if (k != 0 && table.repeatsPreviousCandidate(k)) {
      builder.repeat();
    } else {
      builder.candidate(stored);
      stored += table.nItems;
    }
  }
  return builder.finish();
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
  // Without a branch on whether the label is new, which a sampler's labels
  // make hard to predict.
  std::uint32_t nClusters = 0;
  for (std::uint32_t i = 0; i < nItems; ++i) {
    const Label label = labels[i];
    const bool seen = stamps[label] == stamp;
    const std::uint32_t id = seen ? values[label] : nClusters;
    values[label] = id;
    stamps[label] = stamp;
    nClusters += seen ? 0 : 1;
    ids[i] = id;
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

namespace orvane {

PartitionsRead PartitionsRead::allocate(std::uint32_t nClusterings, std::uint32_t nItems,
                                        unsigned minIdBytes, const InterruptCheck& interrupt) {
  PartitionsRead streamed;
  streamed.read = allocateCandidates(nClusterings, nItems, true);
  if (nItems != 0)
    streamed.builder =
        std::make_unique<PartitionBuilder>(nClusterings, nItems, minIdBytes, interrupt);
  return streamed;
}

PartitionsRead readPartitionsFromBytes(const char* data, std::size_t size,
                                       std::uint32_t nClusterings, std::uint32_t nItems,
                                       std::size_t blockBytes) {
  PartitionsRead streamed = PartitionsRead::allocate(nClusterings, nItems);
  MemoryBytes source(data, size, blockBytes);
  streamed.scan(source);
  return streamed;
}

}  // namespace orvane
