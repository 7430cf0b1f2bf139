// Writes the benchmark workloads: candidates files shaped like the thinned
// draws of a clustering sampler.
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

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

enum class Kind { chain, ties };

struct Shape {
  const char* name;
  Kind kind;
  std::uint64_t seed;
  std::uint32_t nClusterings;
  std::uint32_t nItems;
  std::uint32_t nBaseClusters;
  std::uint32_t maxMoves;       // moves per draw: 1 .. maxMoves
  std::uint32_t stayIn8;        // eighths of draws that repeat the previous one
  std::uint32_t splitMergeIn20; // twentieths of draws that split or merge
  std::uint32_t switchIn100;    // hundredths of draws that switch labels
  std::uint32_t labelLimit;     // label values below this (0: any 32-bit value)
  bool fixedClusters;           // moves go between the base clusters only
};

constexpr Shape kShapes[] = {
    {"W1", Kind::chain, 0x5731a1c3e11d0001ULL, 5000, 500, 8, 4, 0, 1, 1, 0, false},
    {"W2", Kind::chain, 0x5731a1c3e11d0002ULL, 1000, 5000, 20, 22, 0, 1, 1, 10000, false},
    {"W3", Kind::chain, 0x5731a1c3e11d0003ULL, 100000, 50, 3, 1, 7, 0, 5, 0, true},
    {"W4", Kind::chain, 0x5731a1c3e11d0004ULL, 200, 20000, 30, 82, 0, 1, 1, 10000, false},
    {"W5", Kind::ties, 0x5731a1c3e11d0005ULL, 1200, 600, 3, 0, 0, 0, 0, 0, false},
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

int usageError() {
  std::fputs(
      "usage: generate_workloads NAME OUTFILE"
      " | generate_workloads --counts|--stats|--describe NAME (NAME: W1 W2 W3 W4 W5)\n",
      stderr);
  return 1;
}

void generate(const Shape& shape, Output& output) {
  Random random(shape.seed);
  if (shape.kind == Kind::ties)
    writeTies(shape, random, output);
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
