#include "clustering/partitions.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "clustering/large_arrays.hpp"
#include "clustering/out_of_memory.hpp"
#include "clustering/word_vectors.hpp"

namespace orvane {

namespace {

std::uint64_t checkedProduct(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) throw std::bad_alloc();
  return a * b;
}

// A hash of n bytes in four independent lanes, so that long rows of ids
// are hashed at several words per multiply latency; the last word of a row
// whose length is no multiple of eight overlaps the one before it. Only the
// speed of the index depends on it: equal hashes are confirmed byte for byte.
std::uint64_t hashBytes(const unsigned char* bytes, std::size_t n) {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15u;
  auto word = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, bytes + at, sizeof w);
    return w;
  };
  auto mix = [](std::uint64_t& lane, std::uint64_t w) {
    lane = (lane ^ w) * kOdd;
    lane ^= lane >> 31;
  };
  std::uint64_t a = 0x243F6A8885A308D3u ^ n, b = 0x13198A2E03707344u, c = 0xA4093822299F31D0u,
                d = 0x082EFA98EC4E6C89u;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    mix(a, word(i));
    mix(b, word(i + 8));
    mix(c, word(i + 16));
    mix(d, word(i + 24));
  }
  if (i + 8 <= n) mix(a, word(i)), i += 8;
  if (i + 8 <= n) mix(b, word(i)), i += 8;
  if (i + 8 <= n) mix(c, word(i)), i += 8;
  if (i < n) {
    std::uint64_t last = 0;
    if (n >= 8) {
      last = word(n - 8);
    } else {
      for (std::size_t j = 0; j < n; ++j) last |= std::uint64_t{bytes[j]} << (8 * j);
    }
    mix(d, last);
  }
  std::uint64_t h = a ^ ((b << 17) | (b >> 47)) ^ ((c << 31) | (c >> 33)) ^ ((d << 47) | (d >> 17));
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  return h ^ (h >> 29);
}

// Distinct partitions by the hash of their ids, confirmed id for id. Each
// slot is one word, the hash's high 32 bits above the partition's number
// plus one (0: an empty slot), so that a probe touches one cache line; the
// slot is chosen by the hash's top bits, which the word keeps, so growing
// needs no hash again. The table is kept at most three quarters full: the
// probes of a miss stay within a cache line or two, and the table (after
// the ids, the largest of a chain of many partitions) takes two thirds of
// the pages of one kept half full.
class DistinctIndex {
 public:
  static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

  // Room from the start for as many partitions as there are candidates, up
  // to one huge page of slots: a chain of draws that are nearly all new then
  // never grows it below that, and the growing of 4 KiB pages zeroed and
  // copied a few times over costs more than the huge page.
  explicit DistinctIndex(std::uint32_t nClusterings) {
    std::size_t size = 64;
    while (size * 3 < (std::size_t{nClusterings} + 1) * 4 && size < kFirstSizeAtMost) size *= 2;
    resize(size);
  }

  // The distinct partition for which equal(d) holds, or kAbsent after making
  // room for a new one, which the caller then stores as number `next`.
  // Asks for the slot of `hash` ahead of findOrInsert.
  void prefetch(std::uint64_t hash) const {
    __builtin_prefetch(slots_.get() + slotOf(hash & kTagBits));
  }

  std::size_t size() const { return size_; }

  template <class Equal>
  std::uint32_t findOrInsert(std::uint64_t hash, std::uint32_t next, Equal equal) {
    if ((std::size_t{next} + 1) * 4 > size_ * 3) grow();
    const std::uint64_t tag = hash & kTagBits;
    const std::size_t mask = size_ - 1;
    std::size_t slot = slotOf(tag);
    for (;;) {
      const std::uint64_t entry = slots_[slot];
      if (entry == 0) {
        slots_[slot] = tag | (std::uint64_t{next} + 1);
        return kAbsent;
      }
      if ((entry & kTagBits) == tag) {
        const auto d = static_cast<std::uint32_t>(entry) - 1;
        if (equal(d)) return d;
      }
      slot = (slot + 1) & mask;
    }
  }

 private:
  static constexpr std::uint64_t kTagBits = ~std::uint64_t{0} << 32;

  // The top bits of the tag; past 2^32 slots the low ones are zero, which
  // only crowds the probes.
  std::size_t slotOf(std::uint64_t tag) const { return static_cast<std::size_t>(tag >> shift_); }

  static constexpr std::size_t kFirstSizeAtMost = kHugePageBytes / sizeof(std::uint64_t);

  // Empty slots, `size` of them (a power of two).
  void resize(std::size_t size) {
    slots_ = allocateUninitialised<std::uint64_t>(size, true);
    std::fill(slots_.get(), slots_.get() + size, std::uint64_t{0});
    size_ = size;
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < size) ++bits;
    shift_ = 64 - bits;
  }

  void grow() {
    LargeArray<std::uint64_t> old = std::move(slots_);
    const std::size_t oldSize = size_;
    resize(oldSize * 2);
    for (std::size_t s = 0; s < oldSize; ++s) {
      const std::uint64_t entry = old[s];
      if (entry == 0) continue;
      std::size_t slot = slotOf(entry & kTagBits);
      while (slots_[slot] != 0) slot = (slot + 1) & (size_ - 1);
      slots_[slot] = entry;
    }
  }

  LargeArray<std::uint64_t> slots_;
  std::size_t size_ = 0;
  unsigned shift_ = 64;
};

// Adds the distinct partitions of candidates, one at a time, with ids of
// type Id, to what `partitions` holds.
template <class Id>
class PartitionFinder {
 public:
  static constexpr std::uint64_t kIdLimit = std::uint64_t{std::numeric_limits<Id>::max()} + 1;

  explicit PartitionFinder(Partitions<Id>& partitions)
      : partitions_(partitions),
        index_(partitions.nClusterings),
        rowBytes_(std::size_t{partitions.nItems} * sizeof(Id)) {
    // Partitions found with narrower ids are indexed again by their ids
    // at this width.
    for (std::uint32_t d = 0; d < partitions.nDistinct(); ++d) {
      index_.findOrInsert(hashOf(partitions.idsOf(d)), d, [](std::uint32_t) { return false; });
    }
  }

  // Room for the ids of the next candidate.
  Id* nextRow() const {
    return partitions_.ids.get() + std::size_t{partitions_.nDistinct()} * partitions_.nItems;
  }

  // The next candidate, whose ids are in nextRow() (nClusters clusters, at
  // most kIdLimit): an earlier distinct partition with the same ids, or a new
  // one. True when new: the caller then appends its clusters' labels.
  bool addRow(std::uint32_t nClusters) { return addRow(nClusters, hashOf(nextRow())); }
  bool addRow(std::uint32_t nClusters, std::uint64_t hash) {
    const auto k = static_cast<std::uint32_t>(partitions_.partitionOf.size());
    const std::uint32_t next = partitions_.nDistinct();
    const Id* const row = nextRow();
    const std::uint32_t d = index_.findOrInsert(hash, next, [&](std::uint32_t e) {
      return std::memcmp(partitions_.idsOf(e), row, rowBytes_) == 0;
    });
    if (d != DistinctIndex::kAbsent) {
      partitions_.partitionOf.push_back(d);
      return false;
    }
    partitions_.partitionOf.push_back(next);
    partitions_.firstCandidate.push_back(k);
    partitions_.nClusters.push_back(nClusters);
    return true;
  }

  // The next candidate, whose labels are `labels` and dense ids `dense`
  // (nClusters clusters, at most kIdLimit).
  void add(const Label* labels, const std::uint32_t* dense, std::uint32_t nClusters) {
    settle();
    const std::uint32_t nItems = partitions_.nItems;
    Id* const row = nextRow();
    for (std::uint32_t i = 0; i < nItems; ++i) row[i] = static_cast<Id>(dense[i]);
    if (!addRow(nClusters)) return;
    makeRoomForLabels(nClusters);
    // Ids number the clusters in order of first appearance.
    for (std::uint32_t i = 0, nextId = 0; nextId < nClusters; ++i) {
      if (dense[i] == nextId) {
        partitions_.clusterLabels.push_back(labels[i]);
        ++nextId;
      }
    }
  }

  // The next candidate, relabelled straight into its row where its labels
  // are small; false, having done nothing, where they are not.
  // The candidate is then only settled when the next one comes (or
  // settle() is called): its index slot, asked for now, arrives while the
  // next candidate is read. Settling in order keeps the numbering.
  bool addSmall(DenseRelabeller& relabeller, const Label* labels) {
    settle();
    if (!relabeller.relabelSmall(labels, partitions_.nItems, nextRow(), pendingLabels_,
                                 pendingClusters_))
      return false;
    pendingHash_ = hashOf(nextRow());
    index_.prefetch(pendingHash_);
    pending_ = true;
    return true;
  }

  std::size_t indexSlots() const { return index_.size(); }

  // Finds or inserts the candidate addSmall left waiting, if any.
  void settle() {
    if (!pending_) return;
    pending_ = false;
    if (addRow(pendingClusters_, pendingHash_)) {
      makeRoomForLabels(pendingClusters_);
      partitions_.clusterLabels.insert(partitions_.clusterLabels.end(), pendingLabels_,
                                       pendingLabels_ + pendingClusters_);
    }
  }

 private:
  // Room for n more cluster labels, those of the partition just added.
  // Where the room runs out it is taken for every candidate at the mean so
  // far, or twice what it was if more: the labels of a chain are copied a
  // few times at most, not at every doubling from one, into pages touched
  // only as they fill. Not beyond the room of the ids (clusters many beside
  // the items): there the vector grows as it would.
  void makeRoomForLabels(std::uint32_t n) {
    std::vector<Label>& labels = partitions_.clusterLabels;
    if (labels.size() + n <= labels.capacity()) return;
    const std::uint64_t needed = labels.size() + n;
    const std::uint64_t mean = (needed + partitions_.nDistinct() - 1) / partitions_.nDistinct();
    if (mean * sizeof(Label) > std::uint64_t{partitions_.nItems} * sizeof(Id)) return;
    labels.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(
        2 * std::uint64_t{labels.capacity()}, mean * partitions_.nClusterings)));
  }

  std::uint64_t hashOf(const Id* ids) const {
    return hashBytes(reinterpret_cast<const unsigned char*>(ids), rowBytes_);
  }

  Partitions<Id>& partitions_;
  DistinctIndex index_;
  std::size_t rowBytes_;
  bool pending_ = false;
  std::uint32_t pendingClusters_ = 0;
  std::uint64_t pendingHash_ = 0;
  Label pendingLabels_[DenseRelabeller::kSmallLabels];
};

// Room for the ids of every candidate, untouched until written: the rows
// are written from the first on, so huge pages cost at most one beyond
// them.
template <class Id>
LargeArray<Id> allocateIds(std::uint32_t nClusterings, std::uint32_t nItems) {
  return allocateUninitialised<Id>(checkedProduct(nClusterings, nItems), true);
}

template <class Id>
Partitions<Id> emptyPartitions(std::uint32_t nClusterings, std::uint32_t nItems) {
  Partitions<Id> partitions;
  partitions.nClusterings = nClusterings;
  partitions.nItems = nItems;
  partitions.ids = allocateIds<Id>(nClusterings, nItems);
  partitions.partitionOf.reserve(nClusterings);
  partitions.firstCandidate.reserve(nClusterings);
  partitions.nClusters.reserve(nClusterings);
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
  // Clusters of earlier partitions come first: with nClusters {3, 2, 4} and d = 2, offset is 5, so
  // id 1 reads clusterLabels[6].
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

void PartitionBuilder::settle() {
  switch (idBytes_) {
    case 1: return widths_->byteFinder->settle();
    case 2: return widths_->halfFinder->settle();
    default: return widths_->wordFinder->settle();
  }
}

void PartitionBuilder::repeat() {
  std::vector<std::uint32_t>& of = partitionOf();
  try {
    settle();
    of.push_back(of.back());
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(Allocation::partitions);
  }
}

void PartitionBuilder::candidate(const Label* labels, bool mayRepeat) {
  poll_(nItems_);
  try {
    add(labels, mayRepeat);
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(Allocation::partitions);
  }
}

void PartitionBuilder::add(const Label* labels, bool mayRepeat) {
  // A candidate with the labels of the one before it, as a chain that stays
  // put writes it, is the same partition. The comparison only spares the
  // relabelling: skipped, such a candidate still finds that partition in the
  // index, so it is left out where the texts already differ.
  if (mayRepeat && previous_ != nullptr &&
      std::memcmp(labels, previous_, std::size_t{nItems_} * sizeof(Label)) == 0) {
    previous_ = labels;
    settle();
    std::vector<std::uint32_t>& of = partitionOf();
    return of.push_back(of.back());
  }
  previous_ = labels;
  // At most kSmallLabels clusters, which every width numbers. Where the
  // labels are not small, addSmall has settled the candidate before.
  switch (idBytes_) {
    case 1:
      if (widths_->byteFinder->addSmall(relabeller_, labels)) return;
      break;
    case 2:
      if (widths_->halfFinder->addSmall(relabeller_, labels)) return;
      break;
    default:
      if (widths_->wordFinder->addSmall(relabeller_, labels)) return;
      break;
  }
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

std::size_t PartitionBuilder::indexSlots() const {
  switch (idBytes_) {
    case 1: return widths_->byteFinder->indexSlots();
    case 2: return widths_->halfFinder->indexSlots();
    default: return widths_->wordFinder->indexSlots();
  }
}

AnyPartitions PartitionBuilder::finish() {
  settle();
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
      builder.candidate(stored, true);
      // Advances only here because a repeated candidate has no row of its own in the table.
      stored += table.nItems;
    }
  }
  return builder.finish();
}

// The relabelling.

std::uint32_t DenseRelabeller::relabel(const Label* labels, std::uint32_t nItems,
                                       std::uint32_t* ids) {
  Label clusterLabels[kSmallLabels];
  std::uint32_t nClusters = 0;
  if (relabelSmall(labels, nItems, ids, clusterLabels, nClusters)) return nClusters;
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

// Why these are the ids in order of first appearance: the items up to the
// one where the last label present first appears list every label once, in
// order of first appearance (an item's label is kept in the list only when
// its bit was not yet seen), and a label's id is its place in that list.
// Only two bit masks and the count carry from one item to the next, so the
// items are not chained through a table as they are below.
namespace {

// The ids of the small labels, byte l % 8 of word l / 8 for label l: words,
// made vectors from registers (vectorOfWords), as vector loads of bytes just
// stored one by one would wait for the stores.
using SmallIdWords = std::uint64_t[DenseRelabeller::kSmallLabels / 8];

// The labels in order of first appearance, given the bits of those present:
// their number, the list in clusterLabels, and each one's place in idWords
// (zero on entry).
std::uint32_t firstAppearances(const Label* labels, std::uint64_t present, Label* clusterLabels,
                               SmallIdWords& idWords) {
  std::uint64_t seen = 0;
  std::uint32_t n = 0;
  for (const Label* label = labels; seen != present; ++label) {
    clusterLabels[n] = *label;  // kept when new: n moves on
    n += static_cast<std::uint32_t>(~seen >> *label & 1);
    seen |= std::uint64_t{1} << *label;
  }
  for (std::uint32_t c = 0; c < n; ++c)
    idWords[clusterLabels[c] / 8] |= std::uint64_t{c} << (clusterLabels[c] % 8 * 8);
  return n;
}

inline std::uint8_t smallId(const SmallIdWords& idWords, Label label) {
  return static_cast<std::uint8_t>(idWords[label / 8] >> (label % 8 * 8));
}

template <class Id>
bool relabelSmallPortable(const Label* labels, std::uint32_t nItems, Id* ids, Label* clusterLabels,
                          std::uint32_t& nClusters) {
  Label all = 0;
  for (std::uint32_t i = 0; i < nItems; ++i) all |= labels[i];
  if (all >= DenseRelabeller::kSmallLabels) return false;
  std::uint64_t present = 0;
  for (std::uint32_t i = 0; i < nItems; ++i) present |= std::uint64_t{1} << labels[i];
  SmallIdWords idWords = {};
  nClusters = firstAppearances(labels, present, clusterLabels, idWords);
  for (std::uint32_t i = 0; i < nItems; ++i) ids[i] = smallId(idWords, labels[i]);
  return true;
}

// The same, eight labels at a time: the bits of the labels present by
// variable shifts, and the ids by byte shuffles of the table of ids, sixteen
// entries per shuffle. A label's byte, less 16 j and saturated up by 0x70,
// has its top bit clear (so that shuffle j selects entry label - 16 j)
// exactly when it falls in table j; the others' lanes are zero.
template <class Id>
[[gnu::target("avx2")]] bool relabelSmallAvx2(const Label* labels, std::uint32_t nItems, Id* ids,
                                              Label* clusterLabels, std::uint32_t& nClusters) {
  __m256i any = _mm256_setzero_si256(), bits = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi64x(1);
  std::uint32_t i = 0;
  for (; i + 8 <= nItems; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(labels + i));
    any = _mm256_or_si256(any, v);
    bits = _mm256_or_si256(
        bits, _mm256_sllv_epi64(one, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(v))));
    bits = _mm256_or_si256(
        bits, _mm256_sllv_epi64(one, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1))));
  }
  const __m128i any4 = _mm_or_si128(_mm256_castsi256_si128(any), _mm256_extracti128_si256(any, 1));
  const __m128i any2 = _mm_or_si128(any4, _mm_shuffle_epi32(any4, 0x4e));
  Label all =
      static_cast<Label>(_mm_cvtsi128_si32(_mm_or_si128(any2, _mm_shuffle_epi32(any2, 0xb1))));
  const __m128i bits128 =
      _mm_or_si128(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1));
  std::uint64_t present = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bits128)) |
                          static_cast<std::uint64_t>(_mm_extract_epi64(bits128, 1));
  for (std::uint32_t j = i; j < nItems; ++j) {
    all |= labels[j];
    present |= std::uint64_t{1} << (labels[j] & 63);
  }
  if (all >= DenseRelabeller::kSmallLabels) return false;

  SmallIdWords idWords = {};
  nClusters = firstAppearances(labels, present, clusterLabels, idWords);
  const unsigned nTables =
      present == 0 ? 1 : (63 - static_cast<unsigned>(__builtin_clzll(present))) / 16 + 1;
  __m128i tables[4];
  for (unsigned t = 0; t < 4; ++t) {
    tables[t] = vectorOfWords(idWords[2 * t], idWords[2 * t + 1]);
  }
  const __m128i bias = _mm_set1_epi8(0x70);
  for (i = 0; i + 8 <= nItems; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(labels + i));
    const __m128i halves =
        _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i bytes = _mm_packus_epi16(halves, halves);  // the eight labels, twice
    __m128i r = _mm_shuffle_epi8(tables[0], _mm_adds_epu8(bytes, bias));
    for (unsigned t = 1; t < nTables; ++t) {
      const __m128i shifted = _mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(16 * t)));
      r = _mm_or_si128(r, _mm_shuffle_epi8(tables[t], _mm_adds_epu8(shifted, bias)));
    }
    if constexpr (sizeof(Id) == 1) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(ids + i), r);
    } else if constexpr (sizeof(Id) == 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(ids + i), _mm_cvtepu8_epi16(r));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(ids + i), _mm256_cvtepu8_epi32(r));
    }
  }
  for (; i < nItems; ++i) ids[i] = smallId(idWords, labels[i]);
  return true;
}

}  // namespace

bool DenseRelabeller::avx2Supported() { return __builtin_cpu_supports("avx2"); }

template <class Id>
bool DenseRelabeller::relabelSmall(const Label* labels, std::uint32_t nItems, Id* ids,
                                   Label* clusterLabels, std::uint32_t& nClusters) {
  const bool small = smallKernel_ == SmallKernel::avx2
                         ? relabelSmallAvx2(labels, nItems, ids, clusterLabels, nClusters)
                         : relabelSmallPortable(labels, nItems, ids, clusterLabels, nClusters);
  nSmall_ += small;
  return small;
}

template bool DenseRelabeller::relabelSmall(const Label*, std::uint32_t, std::uint8_t*, Label*,
                                            std::uint32_t&);
template bool DenseRelabeller::relabelSmall(const Label*, std::uint32_t, std::uint16_t*, Label*,
                                            std::uint32_t&);
template bool DenseRelabeller::relabelSmall(const Label*, std::uint32_t, std::uint32_t*, Label*,
                                            std::uint32_t&);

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
  // Without items the builder stays null, and scan() passes that null on.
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
