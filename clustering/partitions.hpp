// The candidates as partitions of the items.
//
// Only equality between the labels of one candidate matters, so each
// candidate is relabelled to dense ids 0, 1, 2, ... in the order in which its
// clusters first appear. Two candidates group the items alike exactly when
// their dense ids are equal, which makes the distinct partitions easy to
// find. The ids are also laid out item-major (row i holds item i's id in
// every candidate, or in every run of candidates with the same partition,
// weighted by its length), the layout the pair counting reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "clustering/candidates.hpp"
#include "clustering/label.hpp"

struct Partitions {
  std::uint32_t nClusterings = 0;
  std::uint32_t nItems = 0;
  // Width of one dense id in bytes: 1, 2 or 4, the least that holds the
  // cluster count of every candidate.
  unsigned idBytes = 1;

  // Item-major ids: row i starts at byte i * itemStride and holds item i's id
  // in columns 0 to nColumns - 1, then zero bytes up to itemStride, a
  // multiple of kItemRowAlignment. A column is a candidate, in order; or,
  // when columnWeights is set, a run of consecutive candidates with the same
  // partition (at most kMaxColumnWeight of them), and columnWeights, laid
  // out as a row of ids, holds the number of candidates in each column,
  // then zeros up to itemStride. The candidates that put items i and j
  // together are those of the columns where their rows agree, padding
  // aside.
  std::unique_ptr<unsigned char[]> itemMajor;
  std::size_t itemStride = 0;
  std::uint32_t nColumns = 0;
  std::unique_ptr<unsigned char[]> columnWeights;

  // The distinct partitions, numbered in order of first appearance.
  std::vector<std::uint32_t> firstCandidate;  // per distinct partition: its first candidate
  std::vector<std::uint32_t> nClusters;       // per distinct partition
  std::vector<std::uint32_t> partitionOf;     // per candidate: its distinct partition
  // Dense ids of distinct partition d: nItems ids of idBytes each, from byte
  // d * nItems * idBytes.
  std::unique_ptr<unsigned char[]> distinctIds;
  // For each distinct partition in turn, the label that its first candidate
  // gives each of its nClusters clusters, in order of id: with the ids, the
  // labels of that candidate, so that the table of labels can be let go
  // once the partitions are found.
  std::vector<Label> clusterLabels;

  std::uint32_t nDistinct() const { return static_cast<std::uint32_t>(firstCandidate.size()); }
  template <class Id>
  const Id* ids(std::uint32_t d) const {
    return reinterpret_cast<const Id*>(distinctIds.get()) + std::size_t{d} * nItems;
  }
  // The labels of the first candidate of distinct partition d, one per
  // item. Throws std::bad_alloc when memory runs out.
  std::vector<Label> firstCandidateLabels(std::uint32_t d) const {
    std::size_t offset = 0;
    for (std::uint32_t e = 0; e < d; ++e) offset += nClusters[e];
    std::vector<Label> labels(nItems);
    for (std::uint32_t i = 0; i < nItems; ++i) labels[i] = clusterLabels[offset + id(d, i)];
    return labels;
  }
  // Dense id of item i in distinct partition d, whatever the width.
  std::uint32_t id(std::uint32_t d, std::uint32_t i) const {
    const unsigned char* p = distinctIds.get() + (std::size_t{d} * nItems + i) * idBytes;
    switch (idBytes) {
      case 1: return *p;
      case 2: return *reinterpret_cast<const std::uint16_t*>(p);
      default: return *reinterpret_cast<const std::uint32_t*>(p);
    }
  }
};

// f(Id{}) with Id the type of the partitions' ids, std::uint8_t,
// std::uint16_t or std::uint32_t as idBytes says: the one dispatch over the
// widths for the stages that read the ids.
template <class F>
decltype(auto) withIdType(const Partitions& partitions, F&& f) {
  switch (partitions.idBytes) {
    case 1: return f(std::uint8_t{});
    case 2: return f(std::uint16_t{});
    default: return f(std::uint32_t{});
  }
}

// Item-major rows start on this boundary, so that vector loads of a row are
// aligned and a row is a whole number of vectors.
inline constexpr std::size_t kItemRowAlignment = 32;

// The most candidates one weighted column stands for: a weight fits a byte.
inline constexpr std::uint32_t kMaxColumnWeight = 255;

// How the item-major columns are laid out: one per candidate, one per run
// of candidates with the same partition, or (automatic) by runs where that
// makes at most half as many columns, a weighted column costing the
// counting about twice an unweighted one.
enum class ColumnLayout { automatic, perCandidate, perRun };

// Relabels every candidate of the table (nClusterings rows of nItems labels)
// and finds the distinct partitions. Throws std::bad_alloc when memory runs
// out. The widths of ids tried are 1, 2, then 4 bytes, from `minIdBytes` on
// (tests choose a wider layout than the cluster counts need); a table is laid
// out again, wider, only when some candidate has more clusters than a width
// holds.
Partitions findPartitions(const Label* clusterings, std::uint32_t nClusterings,
                          std::uint32_t nItems, unsigned minIdBytes = 1,
                          ColumnLayout layout = ColumnLayout::automatic);

// The same for a table read in full from a candidates file, whose repeated
// candidates share the row before them.
Partitions findPartitions(const CandidatesRead& read);
