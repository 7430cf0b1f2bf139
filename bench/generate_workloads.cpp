// Writes the benchmark workloads: candidates files shaped like the draws of
// a clustering sampler, thinned (W1 to W4) or every sweep (W6 to W11).
//
//   generate_workloads NAME OUTFILE     writes workload NAME to OUTFILE
//   generate_workloads --counts NAME    prints "nClusterings nItems" of NAME
//   generate_workloads --stats NAME     prints "distinct nClusterings percent":
//                                       the number of distinct partitions
//                                       among the draws of NAME (label values
//                                       aside), and its share of the draws in
//                                       percent, rounded down to a tenth
//   generate_workloads --describe NAME  prints the shape of NAME as written:
//                                       its size, distinct partitions and
//                                       lines, clusters per draw and items
//                                       moved from one draw to the next
//                                       (minimum, median, maximum; clusters
//                                       of the two draws matched by largest
//                                       overlap), and the range of its label
//                                       values
//
// --stats and --describe generate the workload in memory, without a file.
//
// Every workload comes from std::mt19937_64 with a fixed seed of its own and
// uses only the engine's raw 64-bit outputs (no standard distribution, whose
// results differ between standard libraries), so a file is the same bytes on
// every machine. One candidate per line, labels separated by one blank, "\n"
// line ends.
//
// The chain workloads (W1 to W4) start from a base partition with the items
// spread over the clusters with random weights between 1 and 3. Each draw
// starts from the previous one and moves a few items. In W1, W2 and W4 a
// moved item goes, with probability 3/4, to the current cluster of a random
// item of its own base cluster (this pull keeps the chain near the base
// partition) and otherwise to the current cluster of any random item; with
// probability 1/20 a draw also splits a cluster (each item of it but the
// first goes to a new cluster with probability 1/2, the second always) or
// merges two, splitting when the chain has fewer clusters than the base and
// merging when it has more. Each cluster keeps the label value it got when
// it was created, drawn at random among values not used before; in one draw
// in 100 two clusters swap their values or one gets a fresh value, as
// samplers switch labels.
//
//   name  draws    items  base clusters  clusters per draw  moves per draw  label values
//   W1    5,000      500   8              7 to 9             1 to 4          0 .. 4294967295
//   W2    1,000    5,000  20             19 to 21            1 to 22         1 .. 9999
//   W3  100,000       50   3              3                  0 or 1          0 .. 4294967295
//   W4      200   20,000  30             29 to 31            1 to 82         1 .. 9999
//
// W3 mimics a sampler that rejects most proposals: a draw repeats the
// previous partition with probability 7/8, and otherwise moves one item,
// with probability 3/4 back to its base cluster and otherwise to any of the
// 3 base clusters; there are no splits or merges. So most partitions recur
// many times (3,601 distinct partitions among the 100,000 draws), and as one
// draw in 20 switches labels, a partition recurs under other label values
// too (8,019 distinct lines).
//
// W5 puts many distinct partitions at the same score: 3 clusters of 200
// items (item i in cluster i mod 3), and the 1,200 candidates are all the ways
// of moving one item to another cluster, in random order. Every candidate is
// the image of every other under a permutation of the items that maps the
// candidate set onto itself, so all score the same up to the rounding of the
// order of summation. The base partition itself is not a candidate (it would
// win alone). Each candidate gets three fresh random label values in
// 0 .. 4294967295.
//
// Distinct partitions among the draws (--stats): W1 4,482 of 5,000 (89.6 %),
// W2 973 (97.3 %), W3 3,601 (3.6 %), W4 196 (98.0 %), W5 all 1,200.
//
// The sweep workloads (W6 to W11) are chains as a sampler of a mixture
// writes them when it records every sweep, so that nearly every draw is a
// new partition. The items fall into groups (the mixture's components):
// groups of given sizes over the items in random order, or every item drawn
// into one of a number of groups weighted 1 to 3 at random. A share of the
// items are boundary items: each leans to a second group, the group of a
// random item of another group (so big groups more often than small ones),
// with a share of its affinity drawn evenly from a range. The chain starts
// with one cluster a group, runs a burn-in that is not written, then writes
// one draw a sweep. A sweep takes every item out in turn (Gibbs, in item
// order) and puts it back into a cluster drawn from its conditional:
//
//   - a share `new` on a new cluster;
//   - a share `size` on the clusters in proportion to their sizes without
//     the item (the prior's part);
//   - the rest on the item's affinity: for its group (or, by its lean, its
//     second group), a cluster holding m other items of the group among n
//     items weighs m^3 / n and a new cluster 1/4. So the cluster holding the
//     bulk of the group wins over mixed clusters and fragments, a group of
//     a few items that split or got absorbed comes back together, and a
//     group of one item stays alone.
//
// An item alone in its cluster that draws a new cluster stays where it is
// (the same partition). So core items stay put but for a few strays,
// boundary items go back and forth between their two groups, items open
// clusters of their own for a sweep or two, and small groups merge into
// other clusters and split off again. An emptied cluster disappears. A
// moved item takes the label of the cluster it joins; a new cluster gets
// the smallest number no cluster of the draw has, or the next value of a
// counter, or (W9) a random 32-bit value never used before. In one draw in
// `renumber` (at random) all clusters are numbered again from the first
// number, in order of first appearance or by decreasing size (ties in order
// of first appearance), and a counter goes on after the last one.
//
//   name  draws    items  groups                boundary  lean       size    new      burn-in
//   W6    5,000      500  8 weighted 1 to 3     11.0 %    up to 1/2 0.3 %   0.03 %   200
//   W8      500    3,000  20 weighted 1 to 3     5.1 %    up to 1/2 0.15 %  0.01 %   200
//   W9      100   20,000  30 weighted 1 to 3     4.8 %    up to 1/2 0.15 %  0.002 %  100
//   W10  10,000      272  110 72 38 18 11 7 5   16.5 %    up to 1/2 0.3 %   0.1 %    200
//                         3 2, six of 1
//   W11   5,000    1,000  340 230 150 90 60 35  25.0 %    up to 1/2 0.3 %   0.05 %   200
//                         25 18 12 9 7 5 4 3
//                         2 2, eight of 1
//
//   name  new clusters numbered    renumbered                           label values
//   W6    smallest unused, from 1  1 in 300, first appearance, from 1   1 .. 12
//   W7    (none opened), from 0    1 in 200, first appearance, from 0   0 .. 2
//   W8    counter, from 1          1 in 100, by size, from 1            1 .. 158
//   W9    random 32-bit values     never                                41207240 .. 4126147577
//   W10   smallest unused, from 1  1 in 400, first appearance, from 1   1 .. 23
//   W11   counter, from 0          1 in 300, by size, from 0            0 .. 1775
//
// W7 is a sampler that updates one item a draw: 3 groups of 20, 17 and 13
// items, each a component whose cluster stays open and takes the whole of
// its group's affinity; 85 % of the items are boundary items leaning 0.35
// to 0.5 to their second group, the size share is 10 %, and no cluster is
// opened. A draw takes one random item and makes a Metropolised Gibbs step:
// it proposes a cluster other than the item's own, drawn from the
// conditional, and accepts it with probability
// min(1, (1 - own) / (1 - proposed)). So every draw updates exactly one
// item, which stays in its own cluster when the step is rejected (a draw in
// four or so). The burn-in is 5,000 steps.
//
// As written (--describe; items moved from one draw to the next, clusters
// matched by largest overlap):
//
//   name  MB    distinct partitions  clusters per draw  items moved per draw
//                                    min median max     min median max
//   W6    5.0   100.0 %              8  8  11           11  25  40   (5.0 %)
//   W7   10.0    70.5 %              3  3   3            0   1   1
//   W8    3.6   100.0 %             20 20  23           42  60  78   (2.0 %)
//   W9   21.6   100.0 %             30 30  32          364 406 436   (2.0 %)
//   W10   5.6   100.0 %             13 16  22            6  19  34   (7.0 %)
//   W11  10.3   100.0 %             22 26  33           60  83 108   (8.3 %)
//
// The scaling workloads, named by their draws and items (S1000x500 is 1,000
// draws of 500 items), show how a cost grows with each: the draws of one
// sampler of 20 groups weighted 1 to 3, 10 % boundary items leaning up to
// 1/2, size share 0.2 %, new share 0.03 %, burn-in 100, new clusters
// numbered by a counter from 1, renumbered by first appearance 1 in 300;
// 1,000 draws of 500 to 8,000 items, and 500 to 8,000 draws of 1,000 items.
// S2000x1000b25 to S2000x1000b400 are 2,000 draws of 1,000 items of that
// sampler with 2.5 %, 5 %, 20 % and 40 % boundary items (S2000x1000 has
// 10 %), so that more items move from one draw to the next: a median of
// 13, 23, 76 and 153 items a draw (S2000x1000: 37).

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

enum class Kind { chain, ties, sweeps };

// How a sweep workload numbers a cluster it opens.
enum class Numbering {
  smallestUnused,  // the smallest number no cluster of the draw has
  counter,         // the next value of a counter, never lowered but by a renumbering
  random,          // a random 32-bit value never used before
};

// A sweep workload's sampler (the head comment tells how it goes). Shares
// of the conditional are in millionths, of items and of the affinity in
// thousandths.
struct Sweeps {
  const std::uint32_t* groupSizes = nullptr;  // null: nGroups groups weighted 1 to 3
  std::uint32_t nGroups = 0;
  std::uint32_t boundaryPerMille = 0;  // items with a second group
  // A boundary item puts a share of its affinity drawn evenly from
  // leastSecond to mostSecond (1 at least) on its second group.
  std::uint32_t leastSecond = 1, mostSecond = 0;
  std::uint32_t sizePpm = 0;     // the conditional's share in proportion to cluster sizes
  std::uint32_t newPpm = 0;      // the conditional's share on a new cluster
  std::uint32_t newWeight = 0;   // the affinity's weight of a new cluster, in 1024ths
  bool singleSite = false;       // a draw resamples one random item, Metropolised
  bool fixedComponents = false;  // a group's affinity goes to its first cluster, kept open
  std::uint32_t burnIn = 0;      // sweeps (single-site: steps) run before the first draw
  Numbering numbering = Numbering::smallestUnused;
  std::uint32_t firstNumber = 0;  // numbering from 0 or from 1
  std::uint32_t renumberIn = 0;   // one draw in this many renumbers all clusters (0: never)
  bool renumberBySize = false;    // renumbered by decreasing size, not first appearance
};

struct Shape {
  const char* name;
  Kind kind;
  std::uint64_t seed;
  std::uint32_t nClusterings;
  std::uint32_t nItems;
  std::uint32_t nBaseClusters;
  std::uint32_t maxMoves;        // moves per draw: 1 .. maxMoves
  std::uint32_t stayIn8;         // eighths of draws that repeat the previous one
  std::uint32_t splitMergeIn20;  // twentieths of draws that split or merge
  std::uint32_t switchIn100;     // hundredths of draws that switch labels
  std::uint32_t labelLimit;      // label values below this (0: any 32-bit value)
  bool fixedClusters;            // moves go between the base clusters only
  const Sweeps* sweeps;          // the sampler of a sweep workload
};

// The groups of W7, and data-like groups for W10 and W11: a few big ones,
// several small ones and some single items.
constexpr std::uint32_t kGroups50[] = {20, 17, 13};
constexpr std::uint32_t kGroups272[] = {110, 72, 38, 18, 11, 7, 5, 3, 2, 1, 1, 1, 1, 1, 1};
constexpr std::uint32_t kGroups1000[] = {340, 230, 150, 90, 60, 35, 25, 18, 12, 9, 7, 5,
                                         4,   3,   2,   2,  1,  1,  1,  1,  1,  1, 1, 1};

template <std::size_t n>
constexpr std::uint32_t totalOf(const std::uint32_t (&sizes)[n]) {
  std::uint32_t total = 0;
  for (const std::uint32_t size : sizes) total += size;
  return total;
}
static_assert(totalOf(kGroups50) == 50 && totalOf(kGroups272) == 272 &&
              totalOf(kGroups1000) == 1000);

constexpr Sweeps kW6 = {.nGroups = 8,
                        .boundaryPerMille = 110,
                        .mostSecond = 500,
                        .sizePpm = 3000,
                        .newPpm = 300,
                        .newWeight = 256,
                        .burnIn = 200,
                        .numbering = Numbering::smallestUnused,
                        .firstNumber = 1,
                        .renumberIn = 300};
constexpr Sweeps kW7 = {.groupSizes = kGroups50,
                        .nGroups = std::size(kGroups50),
                        .boundaryPerMille = 850,
                        .leastSecond = 350,
                        .mostSecond = 500,
                        .sizePpm = 100000,
                        .singleSite = true,
                        .fixedComponents = true,
                        .burnIn = 5000,
                        .numbering = Numbering::smallestUnused,
                        .firstNumber = 0,
                        .renumberIn = 200};
constexpr Sweeps kW8 = {.nGroups = 20,
                        .boundaryPerMille = 51,
                        .mostSecond = 500,
                        .sizePpm = 1500,
                        .newPpm = 100,
                        .newWeight = 256,
                        .burnIn = 200,
                        .numbering = Numbering::counter,
                        .firstNumber = 1,
                        .renumberIn = 100,
                        .renumberBySize = true};
constexpr Sweeps kW9 = {.nGroups = 30,
                        .boundaryPerMille = 48,
                        .mostSecond = 500,
                        .sizePpm = 1500,
                        .newPpm = 20,
                        .newWeight = 256,
                        .burnIn = 100,
                        .numbering = Numbering::random};
constexpr Sweeps kW10 = {.groupSizes = kGroups272,
                         .nGroups = std::size(kGroups272),
                         .boundaryPerMille = 165,
                         .mostSecond = 500,
                         .sizePpm = 3000,
                         .newPpm = 1000,
                         .newWeight = 256,
                         .burnIn = 200,
                         .numbering = Numbering::smallestUnused,
                         .firstNumber = 1,
                         .renumberIn = 400};
constexpr Sweeps kW11 = {.groupSizes = kGroups1000,
                         .nGroups = std::size(kGroups1000),
                         .boundaryPerMille = 250,
                         .mostSecond = 500,
                         .sizePpm = 3000,
                         .newPpm = 500,
                         .newWeight = 256,
                         .burnIn = 200,
                         .numbering = Numbering::counter,
                         .firstNumber = 0,
                         .renumberIn = 300,
                         .renumberBySize = true};

constexpr Sweeps kScale = {.nGroups = 20,
                           .boundaryPerMille = 100,
                           .mostSecond = 500,
                           .sizePpm = 2000,
                           .newPpm = 300,
                           .newWeight = 256,
                           .burnIn = 100,
                           .numbering = Numbering::counter,
                           .firstNumber = 1,
                           .renumberIn = 300};

// The scaling chains of kScale with another share of boundary items,
// which sets how many items move from one draw to the next.
constexpr Sweeps scaleWithBoundary(std::uint32_t perMille) {
  Sweeps sweeps = kScale;
  sweeps.boundaryPerMille = perMille;
  return sweeps;
}
constexpr Sweeps kScaleB25 = scaleWithBoundary(25);
constexpr Sweeps kScaleB50 = scaleWithBoundary(50);
constexpr Sweeps kScaleB200 = scaleWithBoundary(200);
constexpr Sweeps kScaleB400 = scaleWithBoundary(400);

constexpr Shape kShapes[] = {
    {"W1", Kind::chain, 0x5731a1c3e11d0001ULL, 5000, 500, 8, 4, 0, 1, 1, 0, false, nullptr},
    {"W2", Kind::chain, 0x5731a1c3e11d0002ULL, 1000, 5000, 20, 22, 0, 1, 1, 10000, false, nullptr},
    {"W3", Kind::chain, 0x5731a1c3e11d0003ULL, 100000, 50, 3, 1, 7, 0, 5, 0, true, nullptr},
    {"W4", Kind::chain, 0x5731a1c3e11d0004ULL, 200, 20000, 30, 82, 0, 1, 1, 10000, false, nullptr},
    {"W5", Kind::ties, 0x5731a1c3e11d0005ULL, 1200, 600, 3, 0, 0, 0, 0, 0, false, nullptr},
    {"W6", Kind::sweeps, 0x5731a1c3e11d0006ULL, 5000, 500, 8, 0, 0, 0, 0, 0, false, &kW6},
    {"W7", Kind::sweeps, 0x5731a1c3e11d0007ULL, 100000, 50, 3, 0, 0, 0, 0, 0, false, &kW7},
    {"W8", Kind::sweeps, 0x5731a1c3e11d0008ULL, 500, 3000, 20, 0, 0, 0, 0, 0, false, &kW8},
    {"W9", Kind::sweeps, 0x5731a1c3e11d0009ULL, 100, 20000, 30, 0, 0, 0, 0, 0, false, &kW9},
    {"W10", Kind::sweeps, 0x5731a1c3e11d000aULL, 10000, 272, 15, 0, 0, 0, 0, 0, false, &kW10},
    {"W11", Kind::sweeps, 0x5731a1c3e11d000bULL, 5000, 1000, 24, 0, 0, 0, 0, 0, false, &kW11},
    {"S1000x500", Kind::sweeps, 0x5731a1c3e11d0101ULL, 1000, 500, 20, 0, 0, 0, 0, 0, false,
     &kScale},
    {"S1000x1000", Kind::sweeps, 0x5731a1c3e11d0102ULL, 1000, 1000, 20, 0, 0, 0, 0, 0, false,
     &kScale},
    {"S1000x2000", Kind::sweeps, 0x5731a1c3e11d0103ULL, 1000, 2000, 20, 0, 0, 0, 0, 0, false,
     &kScale},
    {"S1000x4000", Kind::sweeps, 0x5731a1c3e11d0104ULL, 1000, 4000, 20, 0, 0, 0, 0, 0, false,
     &kScale},
    {"S1000x8000", Kind::sweeps, 0x5731a1c3e11d0105ULL, 1000, 8000, 20, 0, 0, 0, 0, 0, false,
     &kScale},
    {"S500x1000", Kind::sweeps, 0x5731a1c3e11d0106ULL, 500, 1000, 20, 0, 0, 0, 0, 0, false,
     &kScale},
    {"S2000x1000", Kind::sweeps, 0x5731a1c3e11d0107ULL, 2000, 1000, 20, 0, 0, 0, 0, 0, false,
     &kScale},
    {"S4000x1000", Kind::sweeps, 0x5731a1c3e11d0108ULL, 4000, 1000, 20, 0, 0, 0, 0, 0, false,
     &kScale},
    {"S8000x1000", Kind::sweeps, 0x5731a1c3e11d0109ULL, 8000, 1000, 20, 0, 0, 0, 0, 0, false,
     &kScale},
    {"S2000x1000b25", Kind::sweeps, 0x5731a1c3e11d0201ULL, 2000, 1000, 20, 0, 0, 0, 0, 0, false,
     &kScaleB25},
    {"S2000x1000b50", Kind::sweeps, 0x5731a1c3e11d0202ULL, 2000, 1000, 20, 0, 0, 0, 0, 0, false,
     &kScaleB50},
    {"S2000x1000b200", Kind::sweeps, 0x5731a1c3e11d0203ULL, 2000, 1000, 20, 0, 0, 0, 0, 0, false,
     &kScaleB200},
    {"S2000x1000b400", Kind::sweeps, 0x5731a1c3e11d0204ULL, 2000, 1000, 20, 0, 0, 0, 0, 0, false,
     &kScaleB400},
};

const Shape* findShape(const char* name) {
  for (const Shape& shape : kShapes)
    if (std::strcmp(shape.name, name) == 0) return &shape;
  return nullptr;
}

// Raw engine outputs only, so that every standard library gives the same
// numbers.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  // Uniform in [0, n), n > 0; the modulo bias is far below what matters here.
  std::uint32_t below(std::uint64_t n) { return static_cast<std::uint32_t>(engine_() % n); }
  std::uint64_t below64(std::uint64_t n) { return engine_() % n; }
  bool chance(std::uint32_t numerator, std::uint32_t denominator) {
    return below(denominator) < numerator;
  }

 private:
  std::mt19937_64 engine_;
};

// Distinct label values, each drawn once and never reused.
class LabelValues {
 public:
  LabelValues(Random& random, std::uint32_t limit) : random_(random), limit_(limit) {}
  std::uint32_t fresh() {
    for (;;) {
      const std::uint32_t value =
          limit_ == 0 ? random_.below(std::uint64_t{1} << 32) : 1 + random_.below(limit_ - 1);
      if (used_.insert(value).second) return value;
    }
  }

 private:
  Random& random_;
  std::uint32_t limit_;
  std::unordered_set<std::uint32_t> used_;
};

// Buffers the text of a file and writes it in large blocks; without a file
// it only counts the bytes.
class Writer {
 public:
  explicit Writer(std::FILE* file) : file_(file) {}
  void label(std::uint32_t value) {
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    buffer_.append(text, end);
  }
  void put(char c) {
    buffer_ += c;
    if (buffer_.size() >= (1u << 20)) flush();
  }
  void flush() {
    if (file_ != nullptr && !buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
      ok_ = false;
    bytes_ += buffer_.size();
    buffer_.clear();
  }
  bool ok() const { return ok_; }
  std::uint64_t bytes() const { return bytes_ + buffer_.size(); }

 private:
  std::FILE* file_;
  std::string buffer_;
  std::uint64_t bytes_ = 0;
  bool ok_ = true;
};

// What the draws of a workload look like, gathered draw by draw from the
// labels as written: the distinct partitions (a draw's grouping is the
// dense ids of its labels in order of first appearance) and lines, the
// clusters of every draw, and the items moved from the draw before.
class Summary {
 public:
  void draw(const std::vector<std::uint32_t>& clusterOf,
            const std::vector<std::uint32_t>& labelOf) {
    const std::size_t nItems = clusterOf.size();
    line_.resize(nItems);
    grouping_.resize(nItems);
    dense_.clear();
    for (std::size_t i = 0; i < nItems; ++i) {
      const std::uint32_t label = labelOf[clusterOf[i]];
      line_[i] = label;
      const auto next = static_cast<std::uint32_t>(dense_.size());
      grouping_[i] = dense_.try_emplace(label, next).first->second;
      minLabel_ = std::min(minLabel_, label);
      maxLabel_ = std::max(maxLabel_, label);
    }
    partitions_.insert(bytesOf(grouping_));
    lines_.insert(bytesOf(line_));
    const auto nClusters = static_cast<std::uint32_t>(dense_.size());
    if (!clusters_.empty()) moved_.push_back(movedItems(nClusters));
    clusters_.push_back(nClusters);
    previous_.swap(grouping_);
  }

  std::uint64_t nDraws() const { return clusters_.size(); }
  std::uint64_t nPartitions() const { return partitions_.size(); }
  std::uint64_t nLines() const { return lines_.size(); }
  // The share of distinct partitions among the draws, in tenths of a
  // percent, rounded down (so that 100.0 means every draw is new).
  std::uint64_t partitionTenths() const {
    return nDraws() == 0 ? 0 : nPartitions() * 1000 / nDraws();
  }
  const std::vector<std::uint32_t>& clusters() const { return clusters_; }
  const std::vector<std::uint32_t>& moved() const { return moved_; }
  std::uint32_t minLabel() const { return minLabel_; }
  std::uint32_t maxLabel() const { return maxLabel_; }

 private:
  // The items outside the clusters matched between the draw before and
  // this one, matching the pairs of clusters that share the most items
  // first (ties: the lower ids first), each cluster at most once: for draws
  // a few moves apart, the fewest items whose moves turn the one partition
  // into the other, whatever the labels.
  std::uint32_t movedItems(std::uint32_t nClusters) {
    overlaps_.clear();
    for (std::size_t i = 0; i < grouping_.size(); ++i)
      ++overlaps_[std::uint64_t{previous_[i]} << 32 | grouping_[i]];
    pairs_.assign(overlaps_.begin(), overlaps_.end());
    std::sort(pairs_.begin(), pairs_.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    matchedBefore_.assign(clusters_.back(), false);
    matchedNow_.assign(nClusters, false);
    auto moved = static_cast<std::uint32_t>(grouping_.size());
    for (const auto& [key, count] : pairs_) {
      const auto before = static_cast<std::uint32_t>(key >> 32);
      const auto now = static_cast<std::uint32_t>(key & UINT32_MAX);
      if (matchedBefore_[before] || matchedNow_[now]) continue;
      matchedBefore_[before] = matchedNow_[now] = true;
      moved -= count;
    }
    return moved;
  }

  static std::string bytesOf(const std::vector<std::uint32_t>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()),
                       values.size() * sizeof(std::uint32_t));
  }

  std::vector<std::uint32_t> line_, grouping_, previous_;
  std::unordered_map<std::uint32_t, std::uint32_t> dense_;
  std::unordered_map<std::uint64_t, std::uint32_t> overlaps_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs_;
  std::vector<bool> matchedBefore_, matchedNow_;
  std::unordered_set<std::string> partitions_, lines_;
  std::vector<std::uint32_t> clusters_, moved_;
  std::uint32_t minLabel_ = UINT32_MAX, maxLabel_ = 0;
};

// Where the draws go: the text to the writer and, when gathering, each draw
// to the summary.
struct Output {
  Writer& writer;
  Summary* summary;
};

void writeRow(Output& output, const std::vector<std::uint32_t>& clusterOf,
              const std::vector<std::uint32_t>& labelOf) {
  for (std::size_t i = 0; i < clusterOf.size(); ++i) {
    if (i != 0) output.writer.put(' ');
    output.writer.label(labelOf[clusterOf[i]]);
  }
  output.writer.put('\n');
  if (output.summary != nullptr) output.summary->draw(clusterOf, labelOf);
}

// The current partition of a chain: the cluster of every item, the size of
// every cluster ever created, and the number of clusters not empty.
struct Chain {
  std::vector<std::uint32_t> clusterOf;
  std::vector<std::uint32_t> sizeOf;
  std::uint32_t nClusters = 0;

  void move(std::uint32_t item, std::uint32_t to) {
    const std::uint32_t from = clusterOf[item];
    if (from == to) return;
    if (--sizeOf[from] == 0) --nClusters;
    if (sizeOf[to]++ == 0) ++nClusters;
    clusterOf[item] = to;
  }
  std::uint32_t newCluster() {
    sizeOf.push_back(0);
    return static_cast<std::uint32_t>(sizeOf.size() - 1);
  }
};

void writeChain(const Shape& shape, Random& random, Output& output) {
  const std::uint32_t nItems = shape.nItems;
  LabelValues labelValues(random, shape.labelLimit);

  // The base partition, clusters weighted 1 to 3.
  std::vector<std::uint32_t> weights(shape.nBaseClusters);
  std::uint32_t totalWeight = 0;
  for (auto& weight : weights) {
    weight = 1 + random.below(3);
    totalWeight += weight;
  }
  Chain chain;
  std::vector<std::uint32_t> labelOf;
  for (std::uint32_t c = 0; c < shape.nBaseClusters; ++c) {
    chain.newCluster();
    labelOf.push_back(labelValues.fresh());
  }
  chain.clusterOf.resize(nItems);
  std::vector<std::vector<std::uint32_t>> baseMembers(shape.nBaseClusters);
  for (std::uint32_t i = 0; i < nItems; ++i) {
    std::uint32_t pick = random.below(totalWeight), c = 0;
    while (pick >= weights[c]) pick -= weights[c++];
    chain.clusterOf[i] = c;
    if (chain.sizeOf[c]++ == 0) ++chain.nClusters;
    baseMembers[c].push_back(i);
  }
  std::vector<std::uint32_t> baseOf = chain.clusterOf;

  std::vector<std::uint32_t> members;
  for (std::uint32_t k = 0; k < shape.nClusterings; ++k) {
    if (k != 0 && !random.chance(shape.stayIn8, 8)) {
      const std::uint32_t nMoves = 1 + random.below(shape.maxMoves);
      for (std::uint32_t m = 0; m < nMoves; ++m) {
        const std::uint32_t item = random.below(nItems);
        if (shape.fixedClusters) {
          const bool home = random.chance(3, 4);
          chain.move(item, home ? baseOf[item] : random.below(shape.nBaseClusters));
        } else {
          const auto& home = baseMembers[baseOf[item]];
          const std::uint32_t guide =
              random.chance(3, 4) ? home[random.below(home.size())] : random.below(nItems);
          chain.move(item, chain.clusterOf[guide]);
        }
      }
      if (random.chance(shape.splitMergeIn20, 20)) {
        const bool split = chain.nClusters < shape.nBaseClusters ||
                           (chain.nClusters == shape.nBaseClusters && random.chance(1, 2));
        const std::uint32_t a = chain.clusterOf[random.below(nItems)];
        if (split && chain.sizeOf[a] >= 2) {
          members.clear();
          for (std::uint32_t i = 0; i < nItems; ++i)
            if (chain.clusterOf[i] == a) members.push_back(i);
          const std::uint32_t fresh = chain.newCluster();
          labelOf.push_back(labelValues.fresh());
          // The first member stays and the second goes, so both halves hold
          // an item.
          for (std::size_t j = 1; j < members.size(); ++j)
            if (j == 1 || random.chance(1, 2)) chain.move(members[j], fresh);
        } else if (!split) {
          const std::uint32_t b = chain.clusterOf[random.below(nItems)];
          for (std::uint32_t i = 0; i < nItems; ++i)
            if (chain.clusterOf[i] == b) chain.move(i, a);
        }
      }
    }
    if (random.chance(shape.switchIn100, 100)) {
      const std::uint32_t a = chain.clusterOf[random.below(nItems)];
      const std::uint32_t b = chain.clusterOf[random.below(nItems)];
      if (a != b)
        std::swap(labelOf[a], labelOf[b]);
      else
        labelOf[a] = labelValues.fresh();
    }
    writeRow(output, chain.clusterOf, labelOf);
  }
}

void writeTies(const Shape& shape, Random& random, Output& output) {
  const std::uint32_t nItems = shape.nItems, nClusters = shape.nBaseClusters;
  struct Move {
    std::uint32_t item, to;
  };
  std::vector<Move> moves;
  for (std::uint32_t i = 0; i < nItems; ++i)
    for (std::uint32_t c = 0; c < nClusters; ++c)
      if (c != i % nClusters) moves.push_back({i, c});
  for (std::size_t j = moves.size(); j > 1; --j)  // Fisher-Yates
    std::swap(moves[j - 1], moves[random.below(j)]);

  std::vector<std::uint32_t> clusterOf(nItems);
  std::vector<std::uint32_t> labelOf(nClusters);
  for (const Move& move : moves) {
    for (std::uint32_t i = 0; i < nItems; ++i) clusterOf[i] = i % nClusters;
    clusterOf[move.item] = move.to;
    LabelValues labelValues(random, shape.labelLimit);
    for (auto& label : labelOf) label = labelValues.fresh();
    writeRow(output, clusterOf, labelOf);
  }
}

// A sampler of a sweep workload (see Sweeps): the cluster of every item and,
// for every cluster ever opened, its size, its items of each group and its
// label; the clusters not empty are listed in `live_`. A cluster's index is
// never given to another.
class SweepSampler {
  // An affinity weight times a whole share (2^32) takes more than 64 bits.
  __extension__ typedef unsigned __int128 Wide;

 public:
  SweepSampler(const Shape& shape, Random& random)
      : sweeps_(*shape.sweeps),
        random_(random),
        labelValues_(random, 0),
        nItems_(shape.nItems),
        nGroups_(sweeps_.nGroups),
        groupOf_(nItems_),
        secondOf_(nItems_, kNone),
        secondShare_(nItems_, 0),
        clusterOf_(nItems_),
        nextNumber_(sweeps_.firstNumber) {
    // The groups: the given sizes over items in random order, or every item
    // drawn into a group weighted 1 to 3.
    if (sweeps_.groupSizes != nullptr) {
      std::uint32_t i = 0;
      for (std::uint32_t g = 0; g < nGroups_; ++g)
        for (std::uint32_t j = 0; j < sweeps_.groupSizes[g]; ++j) groupOf_[i++] = g;
      for (std::size_t j = nItems_; j > 1; --j)  // Fisher-Yates
        std::swap(groupOf_[j - 1], groupOf_[random_.below(j)]);
    } else {
      std::vector<std::uint32_t> weights(nGroups_);
      std::uint32_t totalWeight = 0;
      for (auto& weight : weights) {
        weight = 1 + random_.below(3);
        totalWeight += weight;
      }
      for (auto& group : groupOf_) {
        std::uint32_t pick = random_.below(totalWeight), g = 0;
        while (pick >= weights[g]) pick -= weights[g++];
        group = g;
      }
    }
    // Boundary items lean to the group of another item, so to big groups
    // more often than to small ones.
    for (std::uint32_t i = 0; i < nItems_; ++i) {
      if (!random_.chance(sweeps_.boundaryPerMille, 1000)) continue;
      for (;;) {
        const std::uint32_t other = groupOf_[random_.below(nItems_)];
        if (other != groupOf_[i]) {
          secondOf_[i] = other;
          secondShare_[i] =
              sweeps_.leastSecond + random_.below(sweeps_.mostSecond - sweeps_.leastSecond + 1);
          break;
        }
      }
    }
    // The chain starts with one cluster a group, opened in order of first
    // appearance.
    clusterOfGroup_.assign(nGroups_, kNone);
    for (std::uint32_t i = 0; i < nItems_; ++i) {
      std::uint32_t& c = clusterOfGroup_[groupOf_[i]];
      if (c == kNone) c = open();
      put(i, c);
    }
  }

  // One recorded draw: a sweep, or one Metropolised step.
  void draw() {
    if (sweeps_.singleSite) {
      resample(random_.below(nItems_), true);
      return;
    }
    for (std::uint32_t i = 0; i < nItems_; ++i) resample(i, false);
  }

  // Numbers the clusters again from firstNumber, in order of first
  // appearance or by decreasing size (ties in order of first appearance).
  void renumber() {
    std::vector<std::uint32_t> order;
    std::vector<bool> seen(sizeOf_.size(), false);
    for (const std::uint32_t c : clusterOf_)
      if (!seen[c]) {
        seen[c] = true;
        order.push_back(c);
      }
    if (sweeps_.renumberBySize)
      std::stable_sort(order.begin(), order.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return sizeOf_[a] > sizeOf_[b]; });
    numberTaken_.assign(order.size(), true);
    for (std::uint32_t k = 0; k < order.size(); ++k) labelOf_[order[k]] = sweeps_.firstNumber + k;
    nextNumber_ = sweeps_.firstNumber + static_cast<std::uint32_t>(order.size());
  }

  const std::vector<std::uint32_t>& clusterOf() const { return clusterOf_; }
  const std::vector<std::uint32_t>& labelOf() const { return labelOf_; }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  static constexpr std::size_t kNoOption = SIZE_MAX;
  static constexpr std::uint32_t kMillion = 1000000;
  static constexpr std::uint64_t kOne = std::uint64_t{1} << 32;  // a whole share

  std::uint32_t open() {
    const auto c = static_cast<std::uint32_t>(sizeOf_.size());
    sizeOf_.push_back(0);
    countOf_.resize(countOf_.size() + nGroups_, 0);
    livePosition_.push_back(static_cast<std::uint32_t>(live_.size()));
    live_.push_back(c);
    labelOf_.push_back(freshLabel());
    return c;
  }
  void close(std::uint32_t c) {
    const std::uint32_t last = live_.back();
    live_[livePosition_[c]] = last;
    livePosition_[last] = livePosition_[c];
    live_.pop_back();
    if (sweeps_.numbering == Numbering::smallestUnused)
      numberTaken_[labelOf_[c] - sweeps_.firstNumber] = false;
  }
  std::uint32_t freshLabel() {
    switch (sweeps_.numbering) {
      case Numbering::smallestUnused: {
        std::uint32_t k = 0;
        while (k < numberTaken_.size() && numberTaken_[k]) ++k;
        if (k == numberTaken_.size()) numberTaken_.push_back(false);
        numberTaken_[k] = true;
        return sweeps_.firstNumber + k;
      }
      case Numbering::counter: return nextNumber_++;
      case Numbering::random: break;
    }
    return labelValues_.fresh();
  }
  void put(std::uint32_t item, std::uint32_t c) {
    clusterOf_[item] = c;
    ++sizeOf_[c];
    ++countOf_[std::size_t{c} * nGroups_ + groupOf_[item]];
  }
  void take(std::uint32_t item) {
    const std::uint32_t c = clusterOf_[item];
    --sizeOf_[c];
    --countOf_[std::size_t{c} * nGroups_ + groupOf_[item]];
  }

  // Adds the affinity to group g, `share` thousandths of the affinity's
  // part, to the weights of the options (the live clusters but `skip`, then
  // a new cluster).
  void addAffinity(std::uint32_t g, std::uint32_t share, std::uint32_t skip) {
    if (share == 0) return;
    const std::uint64_t part = std::uint64_t{kMillion - sweeps_.newPpm - sweeps_.sizePpm} * share;
    if (sweeps_.fixedComponents) {
      weight_[livePosition_[clusterOfGroup_[g]]] += kOne / 1000 * part;
      return;
    }
    raw_.clear();
    Wide total = sweeps_.newWeight;
    for (const std::uint32_t c : live_) {
      std::uint64_t w = 0;
      if (c != skip) {
        const std::uint64_t m = countOf_[std::size_t{c} * nGroups_ + g];
        w = m * m * m * 1024 / sizeOf_[c];
      }
      raw_.push_back(w);
      total += w;
    }
    for (std::size_t k = 0; k < raw_.size(); ++k)
      weight_[k] += static_cast<std::uint64_t>(
          raw_[k] == 0 ? 0 : (raw_[k] * static_cast<Wide>(kOne) / total) * part / 1000);
    weight_.back() += static_cast<std::uint64_t>(
        total == 0 ? static_cast<Wide>(kOne) * part / 1000
                   : (sweeps_.newWeight * static_cast<Wide>(kOne) / total) * part / 1000);
  }

  // Takes the item out and puts it back: into a cluster drawn from its
  // conditional (a sweep's step), or by a Metropolised step, which proposes
  // another option than the item's own from the conditional and accepts it
  // with probability min(1, (1 - own) / (1 - proposed)).
  void resample(std::uint32_t item, bool metropolised) {
    const std::uint32_t from = clusterOf_[item];
    take(item);
    // Alone, the item's own option is a new cluster (but for components,
    // which stay open).
    const bool alone = sizeOf_[from] == 0 && !sweeps_.fixedComponents;
    const std::uint32_t skip = alone ? from : kNone;
    const std::size_t nOptions = live_.size() + 1;
    weight_.assign(nOptions, 0);
    for (std::size_t k = 0; k < live_.size(); ++k)
      if (live_[k] != skip)
        weight_[k] = static_cast<std::uint64_t>(sweeps_.sizePpm) * sizeOf_[live_[k]] *
                     (kOne / (nItems_ - 1));
    weight_.back() = std::uint64_t{sweeps_.newPpm} * kOne;
    const std::uint32_t second = secondOf_[item];
    const std::uint32_t secondShare = secondShare_[item];
    addAffinity(groupOf_[item], 1000 - secondShare, skip);
    if (second != kNone) addAffinity(second, secondShare, skip);

    std::uint64_t total = 0;
    for (const std::uint64_t w : weight_) total += w;
    const std::size_t own = alone ? nOptions - 1 : livePosition_[from];
    std::size_t chosen = own;
    if (!metropolised) {
      chosen = pick(random_.below64(total), kNoOption);
    } else if (total > weight_[own]) {
      const std::size_t proposed = pick(random_.below64(total - weight_[own]), own);
      const std::uint64_t keep = total - weight_[own], leave = total - weight_[proposed];
      if (leave <= keep || random_.below64(leave) < keep) chosen = proposed;
    }

    if (chosen == own) {
      put(item, from);
    } else if (chosen == nOptions - 1) {
      put(item, open());
    } else {
      put(item, live_[chosen]);
      if (alone) close(from);
    }
  }

  // The option that the value r in [0, total of the weights but `skip`'s)
  // falls on.
  std::size_t pick(std::uint64_t r, std::size_t skip) {
    for (std::size_t k = 0;; ++k) {
      if (k == skip) continue;
      if (r < weight_[k]) return k;
      r -= weight_[k];
    }
  }

  const Sweeps& sweeps_;
  Random& random_;
  LabelValues labelValues_;
  const std::uint32_t nItems_, nGroups_;
  std::vector<std::uint32_t> groupOf_, secondOf_, secondShare_, clusterOf_, clusterOfGroup_;
  std::vector<std::uint32_t> sizeOf_, countOf_, labelOf_, live_, livePosition_;
  std::vector<bool> numberTaken_;
  std::uint32_t nextNumber_;
  std::vector<std::uint64_t> raw_, weight_;
};

void writeSweeps(const Shape& shape, Random& random, Output& output) {
  const Sweeps& sweeps = *shape.sweeps;
  SweepSampler sampler(shape, random);
  for (std::uint32_t k = 0; k < sweeps.burnIn; ++k) sampler.draw();
  for (std::uint32_t k = 0; k < shape.nClusterings; ++k) {
    sampler.draw();
    if (sweeps.renumberIn != 0 && random.chance(1, sweeps.renumberIn)) sampler.renumber();
    writeRow(output, sampler.clusterOf(), sampler.labelOf());
  }
}

int usageError() {
  std::fputs(
      "usage: generate_workloads NAME OUTFILE"
      " | generate_workloads --counts|--stats|--describe NAME (NAME: W1 .. W11, S1000x500 .. "
      "S8000x1000, S2000x1000b25 .. S2000x1000b400)\n",
      stderr);
  return 1;
}

void generate(const Shape& shape, Output& output) {
  Random random(shape.seed);
  if (shape.kind == Kind::ties)
    writeTies(shape, random, output);
  else if (shape.kind == Kind::sweeps)
    writeSweeps(shape, random, output);
  else
    writeChain(shape, random, output);
  output.writer.flush();
}

std::uint32_t median(std::vector<std::uint32_t> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) / 2];
}

void describe(const Shape& shape, const Summary& summary, std::uint64_t bytes) {
  std::printf("%s: %u draws x %u items, %llu bytes (%.1f MB) of text\n", shape.name,
              shape.nClusterings, shape.nItems, static_cast<unsigned long long>(bytes),
              static_cast<double>(bytes) / 1e6);
  const auto tenths = summary.partitionTenths();
  std::printf("distinct partitions: %llu (%llu.%llu %% of the draws), distinct lines: %llu\n",
              static_cast<unsigned long long>(summary.nPartitions()),
              static_cast<unsigned long long>(tenths / 10),
              static_cast<unsigned long long>(tenths % 10),
              static_cast<unsigned long long>(summary.nLines()));
  const auto& clusters = summary.clusters();
  const auto& moved = summary.moved();
  std::printf("clusters per draw: min %u, median %u, max %u\n",
              *std::min_element(clusters.begin(), clusters.end()), median(clusters),
              *std::max_element(clusters.begin(), clusters.end()));
  if (!moved.empty())
    std::printf("items moved from the draw before: min %u, median %u, max %u\n",
                *std::min_element(moved.begin(), moved.end()), median(moved),
                *std::max_element(moved.begin(), moved.end()));
  std::printf("label values: %u .. %u\n", summary.minLabel(), summary.maxLabel());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usageError();
  const bool countsOnly = std::strcmp(argv[1], "--counts") == 0;
  const bool statsOnly = std::strcmp(argv[1], "--stats") == 0;
  const bool describeOnly = std::strcmp(argv[1], "--describe") == 0;
  const bool option = countsOnly || statsOnly || describeOnly;
  const Shape* shape = findShape(option ? argv[2] : argv[1]);
  if (shape == nullptr) return usageError();
  if (countsOnly) {
    std::printf("%u %u\n", shape->nClusterings, shape->nItems);
    return 0;
  }
  if (statsOnly || describeOnly) {
    Writer writer(nullptr);
    Summary summary;
    Output output{writer, &summary};
    generate(*shape, output);
    if (describeOnly) {
      describe(*shape, summary, writer.bytes());
    } else {
      const auto tenths = summary.partitionTenths();
      std::printf("%llu %llu %llu.%llu\n", static_cast<unsigned long long>(summary.nPartitions()),
                  static_cast<unsigned long long>(summary.nDraws()),
                  static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10));
    }
    return 0;
  }

  std::FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "generate_workloads: cannot create %s\n", argv[2]);
    return 2;
  }
  Writer writer(file);
  Output output{writer, nullptr};
  generate(*shape, output);
  const bool ok = writer.ok() && std::fclose(file) == 0;
  if (!ok) {
    std::fprintf(stderr, "generate_workloads: cannot write %s\n", argv[2]);
    return 2;
  }
  return 0;
}
