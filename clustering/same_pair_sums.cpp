#include "clustering/same_pair_sums.hpp"

#include <algorithm>
#include <cstddef>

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

// At most this many items may have moved for the walk over their rows, and
// only among this many items, where the triangle stays in the caches.
constexpr std::uint32_t kMaxMoved = 4;
constexpr std::uint32_t kMaxWalkedItems = 2048;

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

template <class Id, class Count>
class Summer {
 public:
  Summer(const Partitions<Id>& partitions, const PairCounts<Count>& pairCounts,
         const SumOptions& options)
      : partitions_(partitions),
        pairCounts_(pairCounts),
        options_(options),
        nItems_(partitions.nItems),
        hashed_(partitions.nItems) {
    cells_.cellOfItem.resize(nItems_);
    members_.resize(nItems_);
    picked_.resize(nItems_);
    pickedCell_.resize(nItems_);
  }

  SamePairSums run(InterruptPoll& poll) {
    const std::uint32_t nDistinct = partitions_.nDistinct();
    SamePairSums sums;
    sums.nSamePairs.resize(nDistinct);
    sums.countSums.resize(nDistinct);
    for (std::uint32_t d = 0; d < nDistinct; ++d) {
      poll(nItems_);
      const SumStrategy strategy = sum(d, sums);
      ++sums.partitionsSummedBy[static_cast<unsigned>(strategy)];
    }
    return sums;
  }

 private:
  bool allowed(SumStrategy s) const { return !options_.only || *options_.only == s; }

  // Sums partition d, from its reference (the partition of the candidate
  // before its first) where that is cheaper; returns how.
  SumStrategy sum(std::uint32_t d, SamePairSums& sums) {
    const std::uint32_t first = partitions_.firstCandidate[d];
    if (first != 0 && !(options_.only && *options_.only == SumStrategy::direct)) {
      const std::uint32_t r = partitions_.partitionOf[first - 1];
      if (allowed(SumStrategy::fewMoves) && sumFromFewMoves(d, r, sums))
        return SumStrategy::fewMoves;
      const Crossing<Id> x{partitions_.idsOf(r), partitions_.idsOf(d), partitions_.nClusters[r],
                           partitions_.nClusters[d], nItems_};
      const std::optional<SumStrategy> numbering = cellNumbering(x);
      if (numbering && sumFromCrossing(x, *numbering, sums.countSums[r], d, sums))
        return *numbering;
    }
    sumDirectly(d, sums);
    return SumStrategy::direct;
  }

  // How to number the cells of crossing x, if it is to be summed so.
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
    // The counts are cleared for each partition, so they stay within a small
    // multiple of the items.
    if (n <= kMaxCountedCells && n <= std::uint64_t{nItems_} + 64) return SumStrategy::countedCells;
    if (n <= kMaxIndexedCells) return SumStrategy::indexedCells;
    return SumStrategy::hashedCells;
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

  // When the ids of d equal those of r at all items but a few (the moved
  // items X, as a chain moves them while the order in which clusters first
  // appear stays put), every other item y keeps its cluster number, and the
  // pairs that change are those with an item in X. For x in X and y not in X,
  // the pair (x, y) is joined in d exactly when id_r(y) = id_d(x), and in r
  // when id_r(y) = id_r(x); pairs within X are compared directly. So
  //   sum_d = sum_r + sum over those pairs of c(x, y) (joined in d - joined in r),
  // and the same with 1 in place of c for the number of joined pairs.
  // Each moved item costs a walk over all items, down a column of the
  // triangle among them, so this is only for a few moved items, and only
  // where the triangle is small enough to stay in the caches. False, with
  // nothing done, otherwise.
  bool sumFromFewMoves(std::uint32_t d, std::uint32_t r, SamePairSums& sums) const {
    if (!options_.only && nItems_ > kMaxWalkedItems) return false;
    const Id* idsR = partitions_.idsOf(r);
    const Id* idsD = partitions_.idsOf(d);
    std::uint32_t moved[kMaxMoved];
    std::uint32_t nMoved = 0;
    for (std::uint32_t i = 0; i < nItems_; ++i) {
      if (idsR[i] != idsD[i]) {
        if (nMoved == kMaxMoved) return false;
        moved[nMoved++] = i;
      }
    }
    std::int64_t sumChange = 0, pairChange = 0;
    for (std::uint32_t t = 0; t < nMoved; ++t) {
      const std::uint32_t x = moved[t];
      const Id joinedInD = idsD[x], joinedInR = idsR[x];
      const Count* row = pairCounts_.row(x);
      std::int64_t s = 0, n = 0;
      // y < x along row x, then y > x down column x; items of X are
      // skipped, as their own ids differ.
      std::uint32_t next = 0;  // the next moved item to skip
      for (std::uint32_t y = 0; y < nItems_; ++y) {
        if (next < nMoved && moved[next] == y) {
          ++next;
          continue;
        }
        const std::int64_t w =
            std::int64_t{idsR[y] == joinedInD} - std::int64_t{idsR[y] == joinedInR};
        const std::uint32_t c = y < x ? row[y] : pairCounts_.row(y)[x];
        s += w * c;
        n += w;
      }
      for (std::uint32_t u = 0; u < t; ++u) {
        const std::uint32_t y = moved[u];  // y < x
        const std::int64_t w = std::int64_t{idsD[y] == idsD[x]} - std::int64_t{idsR[y] == idsR[x]};
        s += w * row[y];
        n += w;
      }
      sumChange += s;
      pairChange += n;
    }
    sums.countSums[d] =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(sums.countSums[r]) + sumChange);
    sums.nSamePairs[d] =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(sums.nSamePairs[r]) + pairChange);
    return true;
  }

  // The sums of d from those of r (sumR) through the crossing table,
  // numbered by `numbering`. False, with only nSamePairs[d] set, where the
  // changed pairs are no fewer than d's joined pairs, so that summing d
  // directly is cheaper (unless a strategy is forced).
  bool sumFromCrossing(const Crossing<Id>& x, SumStrategy numbering, std::uint64_t sumR,
                       std::uint32_t d, SamePairSums& sums) {
    switch (numbering) {
      case SumStrategy::countedCells: counted_.number(x, cells_); break;
      case SumStrategy::indexedCells: indexed_.number(x, cells_); break;
      default: hashed_.number(x, cells_); break;
    }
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
    auto sum = static_cast<std::int64_t>(sumR);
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
  // Cells grouped by cluster, for changedSum.
  std::vector<std::size_t> byCluster_;
  std::vector<std::uint32_t> cellsInOrder_;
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
ORVANE_INSTANTIATE(std::uint8_t, std::uint16_t)
ORVANE_INSTANTIATE(std::uint8_t, std::uint32_t)
ORVANE_INSTANTIATE(std::uint16_t, std::uint16_t)
ORVANE_INSTANTIATE(std::uint16_t, std::uint32_t)
ORVANE_INSTANTIATE(std::uint32_t, std::uint16_t)
ORVANE_INSTANTIATE(std::uint32_t, std::uint32_t)
#undef ORVANE_INSTANTIATE

}  // namespace orvane
