#include "clustering/same_pair_sums.hpp"

#include <algorithm>
#include <cstddef>

namespace {

// Crossing tables of at most this many cells are indexed directly, larger
// ones through the hash table.
constexpr std::uint64_t kMaxDenseCells = std::uint64_t{1} << 16;
// Up to this many cells, the items of every cell are counted in a table
// cleared for each partition.
constexpr std::uint64_t kMaxCountedCells = 1024;

template <class Id, class Count>
class Summer {
 public:
  Summer(const Partitions& partitions, const Count* counts)
      : partitions_(partitions), counts_(counts), nItems_(partitions.nItems) {
    std::size_t size = 64;
    while (size < std::size_t{nItems_} * 2) size *= 2;
    cellKeys_.resize(size);
    cellStamps_.assign(size, 0u);
    cellValues_.resize(size);
    cellBits_ = 0;
    while ((std::size_t{1} << cellBits_) < size) ++cellBits_;
    cellOfItem_.resize(nItems_);
    members_.resize(nItems_);
    picked_.resize(std::size_t{nItems_} + 1);  // one spare entry, see fromReference
    pickedCell_.resize(std::size_t{nItems_} + 1);
  }

  SamePairSums run() {
    const std::uint32_t nDistinct = partitions_.nDistinct();
    SamePairSums sums;
    sums.nSamePairs.resize(nDistinct);
    sums.countSums.resize(nDistinct);
    for (std::uint32_t d = 0; d < nDistinct; ++d) {
      const std::uint32_t first = partitions_.firstCandidate[d];
      if (first == 0) {
        direct(d, sums);
      } else {
        const std::uint32_t r = partitions_.partitionOf[first - 1];
        if (!fromFewMoves(d, r, sums)) fromReference(d, r, sums);
      }
    }
    return sums;
  }

 private:
  // Sum of c over the pairs of one ascending list of items.
  std::int64_t withinSum(const std::uint32_t* items, std::size_t n) const {
    std::int64_t sum = 0;
    for (std::size_t t = 1; t < n; ++t) {
      const Count* row = counts_ + PairProbabilities::rowOffset(items[t]);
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
      const Count* row = counts_ + PairProbabilities::rowOffset(x);
      std::uint64_t rowSum = 0;
      for (std::size_t s = 0; s < below; ++s) rowSum += row[ys[s]];
      sum += static_cast<std::int64_t>(rowSum);
    }
    return sum;
  }

  // Groups the items by `key` (below nKeys), each group ascending; returns
  // the start of each group in members_, nKeys + 1 entries.
  template <class Key>
  const std::vector<std::size_t>& group(Key key, std::uint32_t nKeys) {
    starts_.assign(std::size_t{nKeys} + 1, 0);
    for (std::uint32_t i = 0; i < nItems_; ++i) ++starts_[key(i) + 1];
    for (std::uint32_t g = 0; g < nKeys; ++g) starts_[g + 1] += starts_[g];
    fill_.assign(starts_.begin(), starts_.end() - 1);
    for (std::uint32_t i = 0; i < nItems_; ++i) members_[fill_[key(i)]++] = i;
    return starts_;
  }

  void direct(std::uint32_t d, SamePairSums& sums) {
    const Id* ids = partitions_.template ids<Id>(d);
    const std::vector<std::size_t>& starts =
        group([&](std::uint32_t i) { return std::uint32_t{ids[i]}; }, partitions_.nClusters[d]);
    std::uint64_t nSame = 0;
    std::int64_t sum = 0;
    for (std::uint32_t g = 0; g < partitions_.nClusters[d]; ++g) {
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
  bool fromFewMoves(std::uint32_t d, std::uint32_t r, SamePairSums& sums) {
    constexpr std::uint32_t kMaxMoved = 4;
    constexpr std::uint32_t kMaxItems = 2048;
    if (nItems_ > kMaxItems) return false;
    const Id* idsR = partitions_.template ids<Id>(r);
    const Id* idsD = partitions_.template ids<Id>(d);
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
      const Count* row = counts_ + PairProbabilities::rowOffset(x);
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
        const std::uint32_t c =
            y < x ? row[y] : counts_[PairProbabilities::rowOffset(y) + x];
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
    sums.countSums[d] = static_cast<std::uint64_t>(static_cast<std::int64_t>(sums.countSums[r]) + sumChange);
    sums.nSamePairs[d] = static_cast<std::uint64_t>(static_cast<std::int64_t>(sums.nSamePairs[r]) + pairChange);
    return true;
  }

  // The cell of the table crossing partitions r and d that item i is in.
  std::uint32_t cellOf(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t key = (std::uint64_t{a} << 32) | b;
    const std::size_t mask = cellStamps_.size() - 1;
    std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - cellBits_));
    for (;;) {
      if (cellStamps_[slot] != stamp_) {
        cellStamps_[slot] = stamp_;
        cellKeys_[slot] = key;
        cellValues_[slot] = static_cast<std::uint32_t>(cellA_.size());
        cellA_.push_back(a);
        cellB_.push_back(b);
        return cellValues_[slot];
      }
      if (cellKeys_[slot] == key) return cellValues_[slot];
      slot = (slot + 1) & mask;
    }
  }

  void fromReference(std::uint32_t d, std::uint32_t r, SamePairSums& sums) {
    if (++stamp_ == 0) {
      std::fill(cellStamps_.begin(), cellStamps_.end(), 0u);
      std::fill(denseStamps_.begin(), denseStamps_.end(), 0u);
      stamp_ = 1;
    }
    cellA_.clear();
    cellB_.clear();
    const Id* idsR = partitions_.template ids<Id>(r);
    const Id* idsD = partitions_.template ids<Id>(d);
    const std::uint64_t nCellsAtMost =
        std::uint64_t{partitions_.nClusters[r]} * partitions_.nClusters[d];
    std::uint32_t* const cellOfItem = cellOfItem_.data();
    const std::uint32_t nClustersD = partitions_.nClusters[d];
    // (The table is cleared for each partition, so it stays within a small
    // multiple of the items' count.)
    const bool few = nCellsAtMost <= kMaxCountedCells && nCellsAtMost <= std::uint64_t{nItems_} + 64;
    if (few) {
      // Few clusters: count the items of every cell of the crossing table,
      // in four interleaved counts so that neighbouring items of one cell do
      // not wait on each other's increment; then number the cells that
      // have items.
      const auto nSlots = static_cast<std::size_t>(nCellsAtMost);
      slotCounts_.assign(nSlots * 4, 0u);
      std::uint32_t* const counts = slotCounts_.data();
      std::uint32_t i = 0;
      for (; i + 4 <= nItems_; i += 4) {
        ++counts[(std::size_t{idsR[i]} * nClustersD + idsD[i]) * 4];
        ++counts[(std::size_t{idsR[i + 1]} * nClustersD + idsD[i + 1]) * 4 + 1];
        ++counts[(std::size_t{idsR[i + 2]} * nClustersD + idsD[i + 2]) * 4 + 2];
        ++counts[(std::size_t{idsR[i + 3]} * nClustersD + idsD[i + 3]) * 4 + 3];
      }
      for (; i < nItems_; ++i) ++counts[(std::size_t{idsR[i]} * nClustersD + idsD[i]) * 4];
      slotCell_.resize(nSlots);
      cellSize_.clear();
      for (std::size_t slot = 0; slot < nSlots; ++slot) {
        const std::uint32_t* q = counts + slot * 4;
        const std::uint64_t n = std::uint64_t{q[0]} + q[1] + q[2] + q[3];
        if (n == 0) continue;
        slotCell_[slot] = static_cast<std::uint32_t>(cellA_.size());
        cellA_.push_back(static_cast<std::uint32_t>(slot / nClustersD));
        cellB_.push_back(static_cast<std::uint32_t>(slot % nClustersD));
        cellSize_.push_back(n);
      }
    } else {
      if (nCellsAtMost <= kMaxDenseCells) {
        if (denseStamps_.size() < nCellsAtMost) {
          denseStamps_.resize(static_cast<std::size_t>(nCellsAtMost), 0u);
          denseValues_.resize(static_cast<std::size_t>(nCellsAtMost));
        }
        // Locals, so that the stores below are not taken to change them.
        const std::uint32_t stamp = stamp_;
        std::uint32_t* const stamps = denseStamps_.data();
        std::uint32_t* const values = denseValues_.data();
        for (std::uint32_t i = 0; i < nItems_; ++i) {
          const std::size_t slot = std::size_t{idsR[i]} * nClustersD + idsD[i];
          if (stamps[slot] != stamp) [[unlikely]] {
            stamps[slot] = stamp;
            values[slot] = static_cast<std::uint32_t>(cellA_.size());
            cellA_.push_back(idsR[i]);
            cellB_.push_back(idsD[i]);
          }
          cellOfItem[i] = values[slot];
        }
      } else {
        for (std::uint32_t i = 0; i < nItems_; ++i) cellOfItem[i] = cellOf(idsR[i], idsD[i]);
      }
      const auto nCells = static_cast<std::uint32_t>(cellA_.size());
      cellSize_.assign(nCells, 0);
      for (std::uint32_t i = 0; i < nItems_; ++i) ++cellSize_[cellOfItem[i]];
    }
    const auto nCells = static_cast<std::uint32_t>(cellA_.size());

    // Cluster sizes on both sides, and the pairs that change.
    const std::uint32_t nR = partitions_.nClusters[r], nD = partitions_.nClusters[d];
    sizeR_.assign(nR, 0);
    sizeD_.assign(nD, 0);
    cellsOfR_.assign(nR, 0);
    cellsOfD_.assign(nD, 0);
    std::uint64_t squaresOfCells = 0;
    for (std::uint32_t cell = 0; cell < nCells; ++cell) {
      sizeR_[cellA_[cell]] += cellSize_[cell];
      sizeD_[cellB_[cell]] += cellSize_[cell];
      ++cellsOfR_[cellA_[cell]];
      ++cellsOfD_[cellB_[cell]];
      squaresOfCells += std::uint64_t{cellSize_[cell]} * cellSize_[cell];
    }
    std::uint64_t squaresR = 0, nSame = 0, squaresD = 0;
    for (std::uint64_t n : sizeR_) squaresR += n * n;
    for (std::uint64_t n : sizeD_) {
      squaresD += n * n;
      nSame += pairsAmong(n);
    }
    const std::uint64_t nChanged = (squaresR - squaresOfCells) / 2 + (squaresD - squaresOfCells) / 2;
    sums.nSamePairs[d] = nSame;
    if (nChanged >= nSame) {
      direct(d, sums);
      return;
    }

    // The items of each cell that shares a cluster with another cell, on
    // either side: only those cells hold changed pairs. The other cells
    // (most items, in a chain) get empty ranges.
    cellStarts_.assign(std::size_t{nCells} + 1, 0);
    involved_.assign(nCells, 0);
    for (std::uint32_t cell = 0; cell < nCells; ++cell) {
      involved_[cell] = cellsOfR_[cellA_[cell]] > 1 || cellsOfD_[cellB_[cell]] > 1;
      cellStarts_[cell + 1] = cellStarts_[cell] + (involved_[cell] ? cellSize_[cell] : 0);
    }
    // The items of those cells are picked out without a branch on the item
    // (which would be mispredicted as often as not): each is written at the
    // next free entry, and the entry is kept only when the item's cell is
    // involved. Then they are spread over their cells, in item order.
    {
      const unsigned char* const involved = involved_.data();
      std::uint32_t* const picked = picked_.data();
      std::uint32_t* const pickedCell = pickedCell_.data();
      std::uint32_t nPicked = 0;
      auto pick = [&](std::uint32_t i, std::uint32_t cell) {
        picked[nPicked] = i;
        pickedCell[nPicked] = cell;
        nPicked += involved[cell];
      };
      if (few) {
        const std::uint32_t* const slotCell = slotCell_.data();
        for (std::uint32_t i = 0; i < nItems_; ++i) {
          pick(i, slotCell[std::size_t{idsR[i]} * nClustersD + idsD[i]]);
        }
      } else {
        for (std::uint32_t i = 0; i < nItems_; ++i) pick(i, cellOfItem[i]);
      }
      fill_.assign(cellStarts_.begin(), cellStarts_.end() - 1);
      for (std::uint32_t t = 0; t < nPicked; ++t) members_[fill_[pickedCell[t]]++] = picked[t];
    }

    std::int64_t sum = static_cast<std::int64_t>(sums.countSums[r]);
    sum -= changedSum(cellA_, nR);  // joined in r, separated in d
    sum += changedSum(cellB_, nD);  // separated in r, joined in d
    sums.countSums[d] = static_cast<std::uint64_t>(sum);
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
    std::int64_t sum = 0;
    for (std::uint32_t g = 0; g < nClusters; ++g) {
      for (std::size_t s = byCluster_[g]; s < byCluster_[g + 1]; ++s) {
        for (std::size_t t = s + 1; t < byCluster_[g + 1]; ++t) {
          const std::uint32_t c1 = cellsInOrder_[s], c2 = cellsInOrder_[t];
          sum += crossSum(members_.data() + cellStarts_[c1], cellStarts_[c1 + 1] - cellStarts_[c1],
                          members_.data() + cellStarts_[c2], cellStarts_[c2 + 1] - cellStarts_[c2]);
        }
      }
    }
    return sum;
  }

  const Partitions& partitions_;
  const Count* counts_;
  std::uint32_t nItems_;

  std::vector<std::uint64_t> cellKeys_;
  std::vector<std::uint32_t> cellStamps_, cellValues_;
  std::vector<std::uint32_t> denseStamps_, denseValues_;
  unsigned cellBits_ = 0;
  std::uint32_t stamp_ = 0;
  std::vector<std::uint32_t> cellA_, cellB_, cellOfItem_, members_, cellsInOrder_;
  std::vector<std::uint64_t> cellSize_, sizeR_, sizeD_;
  std::vector<std::uint32_t> cellsOfR_, cellsOfD_, slotCounts_, slotCell_, picked_, pickedCell_;
  std::vector<unsigned char> involved_;
  std::vector<std::size_t> starts_, fill_, cellStarts_, byCluster_;
};

template <class Count>
SamePairSums directly(const Partitions& partitions, const Count* counts) {
  const std::uint32_t nDistinct = partitions.nDistinct();
  SamePairSums sums;
  sums.nSamePairs.assign(nDistinct, 0);
  sums.countSums.assign(nDistinct, 0);
  for (std::uint32_t d = 0; d < nDistinct; ++d) {
    for (std::uint32_t i = 1; i < partitions.nItems; ++i) {
      for (std::uint32_t j = 0; j < i; ++j) {
        if (partitions.id(d, i) != partitions.id(d, j)) continue;
        ++sums.nSamePairs[d];
        sums.countSums[d] += counts[PairProbabilities::rowOffset(i) + j];
      }
    }
  }
  return sums;
}

template <class Count>
SamePairSums sumWith(const Partitions& partitions, const Count* counts) {
  return withIdType(partitions, [&](auto id) {
    return Summer<decltype(id), Count>(partitions, counts).run();
  });
}

}  // namespace

SamePairSums sumSamePairCounts(const Partitions& partitions,
                               const PairProbabilities& pairProbabilities) {
  return pairProbabilities.withCounts(
      [&](const auto* counts) { return sumWith(partitions, counts); });
}

SamePairSums sumSamePairCountsDirectly(const Partitions& partitions,
                                       const PairProbabilities& pairProbabilities) {
  return pairProbabilities.withCounts(
      [&](const auto* counts) { return directly(partitions, counts); });
}
