// orvane-heatmap: draws the pair probabilities that `orvane -p` prints as a
// PNG heat map, items ordered by the chosen clustering and each cluster
// outlined.
//
//   orvane -p candidates.txt K N 2>matrix.txt >result.txt
//   orvane-heatmap matrix.txt result.txt heatmap.png
//
// Stages: read the matrix (strictly the triangle orvane prints), read the
// result line, order the items cluster by cluster, paint, encode, write. Any
// fault in the input ends the run with one line on stderr before the output
// file is touched.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/png_writer.hpp"
#include "untrusted_text.hpp"

namespace {

enum ExitStatus : int {
  kExitOk = 0,          // the PNG was written
  kExitUsage = 1,       // the command line is wrong; the usage line (or why) was printed on stderr
  kExitBadInput = 2,    // an input cannot be read, is malformed, or the two disagree
  kExitNoMemory = 3,    // the matrix or the image does not fit in memory
  kExitCannotWrite = 4  // the PNG cannot be written
};

const char kUsage[] = "usage: orvane-heatmap matrix-file result-file png-file\n";

// The image: items in the thousands still give one pixel (or more) per item;
// beyond kMaxSide items, square groups of items share one pixel.
constexpr std::uint32_t kMaxSide = 4096;
constexpr std::uint32_t kTargetSide = 768;  // small matrices get cells of up to kMaxCell pixels
constexpr std::uint32_t kMaxCell = 32;

// Ends the run with a one-line diagnostic.
struct Failure {
  int status;
  std::string message;
};

[[noreturn]] void fail(int status, const std::string& message) { throw Failure{status, message}; }

// A file as messages name it: control bytes in its name written \xHH, so
// that the message stays one line.
std::string displayName(const std::string& path, const char* standardStream = "standard input") {
  return path == "-" ? standardStream : orvane::printableName(path);
}

// A token as it appears in a message: quoted as printable ASCII, cut short
// when long.
std::string quoted(std::string_view token) {
  constexpr std::size_t kMaxShown = 24;
  return orvane::quotedToken(token.substr(0, std::min(token.size(), kMaxShown)),
                             token.size() > kMaxShown);
}

// Lines of a file or of standard input, without their line end ("\n" or
// "\r\n"). The last line may lack its line end. Read errors end the run.
class LineReader {
 public:
  explicit LineReader(const std::string& path) : name_(displayName(path)) {
    if (path == "-") {
      file_ = stdin;
    } else {
      file_ = std::fopen(path.c_str(), "rb");
      if (file_ == nullptr)
        fail(kExitBadInput, name_ + ": cannot open the file: " + std::strerror(errno));
      owned_ = true;
    }
  }
  ~LineReader() {
    if (owned_) std::fclose(file_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  const std::string& name() const { return name_; }

  // The next line in `line`; false at the end of the input.
  bool next(std::string& line) {
    line.clear();
    for (;;) {
      if (at_ == size_ && !refill()) {
        if (line.empty()) return false;  // nothing since the last line end
        break;
      }
      const char* start = buffer_ + at_;
      const void* end = std::memchr(start, '\n', size_ - at_);
      const std::size_t n = end != nullptr
                                ? static_cast<std::size_t>(static_cast<const char*>(end) - start)
                                : size_ - at_;
      line.append(start, n);
      at_ += n;
      if (end != nullptr) {
        ++at_;
        break;
      }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++nLines_;
    return true;
  }

  std::uint64_t lineNumber() const { return nLines_; }

 private:
  bool refill() {
    size_ = std::fread(buffer_, 1, sizeof buffer_, file_);
    at_ = 0;
    if (size_ == 0 && std::ferror(file_))
      fail(kExitBadInput, name_ + ": cannot read the file: " + std::strerror(errno));
    return size_ > 0;
  }

  std::string name_;
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  char buffer_[1 << 16];
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  std::uint64_t nLines_ = 0;
};

// The fields of one line, split at blanks and tabs.
void splitFields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t k = 0;
  while (k < line.size()) {
    while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
    const std::size_t start = k;
    while (k < line.size() && line[k] != ' ' && line[k] != '\t') ++k;
    if (k > start) fields.push_back(line.substr(start, k - start));
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The strictly lower triangle of the pair matrix in hundredths (0..100), row
// i holding columns 0..i-1, rows one after the other.
struct Matrix {
  std::uint32_t nItems = 0;
  std::vector<std::uint8_t> hundredths;

  std::uint8_t at(std::uint32_t i, std::uint32_t j) const {
    if (i == j) return 100;
    if (i < j) std::swap(i, j);
    return hundredths[std::size_t{i} * (i - 1) / 2 + j];
  }
};

// Reads the matrix as `orvane -p` prints it: line i (from 0) holds i + 1
// probabilities written with two decimals, the last being the diagonal 1.00.
Matrix readMatrix(const std::string& path) {
  LineReader reader(path);
  Matrix matrix;
  std::string line;
  std::vector<std::string_view> fields;
  while (reader.next(line)) {
    const std::uint64_t i = matrix.nItems;
    const std::string where = reader.name() + ": line " + std::to_string(reader.lineNumber());
    splitFields(line, fields);
    if (!fields.empty() && fields[0] == "orvane:")
      fail(kExitBadInput, where + ": a message of orvane, not a matrix: " + orvane::printableName(line));
    if (fields.size() != i + 1)
      fail(kExitBadInput, where + ": expected " + std::to_string(i + 1) +
                              (i == 0 ? " probability" : " probabilities") + ", found " +
                              std::to_string(fields.size()) +
                              "; the matrix must be the triangle that orvane -p prints");
    for (std::size_t j = 0; j < fields.size(); ++j) {
      const std::string_view f = fields[j];
      const std::string field = where + ", field " + std::to_string(j + 1) + ": ";
      if (f.size() != 4 || !isDigit(f[0]) || f[1] != '.' || !isDigit(f[2]) || !isDigit(f[3]))
        fail(kExitBadInput, field + quoted(f) + " is not a probability written like 0.67");
      const int value = (f[0] - '0') * 100 + (f[2] - '0') * 10 + (f[3] - '0');
      if (value > 100) fail(kExitBadInput, field + quoted(f) + " is above 1.00");
      if (j == i) {
        if (value != 100)
          fail(kExitBadInput, field + quoted(f) + " stands on the diagonal, which is 1.00");
      } else {
        matrix.hundredths.push_back(static_cast<std::uint8_t>(value));
      }
    }
    ++matrix.nItems;
  }
  if (matrix.nItems == 0) fail(kExitBadInput, reader.name() + ": no matrix line; nothing to draw");
  return matrix;
}

// Reads the result line: exactly `nItems` labels (unsigned decimal integers
// up to 4294967295), then nothing but blank lines.
std::vector<std::uint32_t> readResult(const std::string& path, std::uint32_t nItems,
                                      const std::string& matrixName) {
  LineReader reader(path);
  std::string line;
  if (!reader.next(line))
    fail(kExitBadInput, reader.name() + ": empty; expected the result line of orvane");
  std::vector<std::string_view> fields;
  splitFields(line, fields);
  std::vector<std::uint32_t> labels;
  labels.reserve(fields.size());
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const std::string_view f = fields[k];
    std::uint64_t value = 0;
    bool ok = !f.empty();
    for (char c : f) {
      if (!isDigit(c) || (value = value * 10 + static_cast<unsigned>(c - '0')) > 0xffffffffu) {
        ok = false;
        break;
      }
    }
    if (!ok)
      fail(kExitBadInput, reader.name() + ": label " + std::to_string(k + 1) + ": " + quoted(f) +
                              " is not a label (an unsigned decimal integer up to 4294967295)");
    labels.push_back(static_cast<std::uint32_t>(value));
  }
  if (labels.size() != nItems)
    fail(kExitBadInput, reader.name() + ": the result line has " + std::to_string(labels.size()) +
                            " labels, but the matrix in " + matrixName + " has " +
                            std::to_string(nItems) + " items");
  while (reader.next(line)) {
    splitFields(line, fields);
    if (!fields.empty())
      fail(kExitBadInput, reader.name() + ": line " + std::to_string(reader.lineNumber()) +
                              ": more than one result line");
  }
  return labels;
}

// The items grouped by cluster: clusters in the order of their first item,
// items within a cluster in their own order. `starts` holds the position of
// each cluster's first item, then the number of items.
struct Ordering {
  std::vector<std::uint32_t> items;
  std::vector<std::uint32_t> starts;
};

Ordering orderByCluster(const std::vector<std::uint32_t>& labels) {
  std::unordered_map<std::uint32_t, std::uint32_t> clusterOf;
  std::vector<std::uint32_t> clusterOfItem(labels.size());
  std::vector<std::uint32_t> sizes;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto [it, isNew] = clusterOf.emplace(labels[i], static_cast<std::uint32_t>(sizes.size()));
    if (isNew) sizes.push_back(0);
    clusterOfItem[i] = it->second;
    ++sizes[it->second];
  }
  Ordering ordering;
  std::vector<std::uint32_t> next(sizes.size());
  std::uint32_t position = 0;
  for (std::size_t c = 0; c < sizes.size(); ++c) {
    ordering.starts.push_back(position);
    next[c] = position;
    position += sizes[c];
  }
  ordering.starts.push_back(position);
  ordering.items.resize(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i)
    ordering.items[next[clusterOfItem[i]]++] = static_cast<std::uint32_t>(i);
  return ordering;
}

struct Rgb {
  std::uint8_t r, g, b;
};

// Dark for pairs that are never together, bright for pairs always together:
// black through purple, red and orange to pale yellow.
Rgb colourOf(std::uint32_t level /* 0..255 */) {
  static constexpr Rgb kAnchors[5] = {
      {0, 0, 4}, {87, 16, 110}, {188, 55, 84}, {249, 142, 9}, {252, 255, 164}};
  const std::uint32_t position = level * 4;  // 0..1020, four segments of 255
  const std::uint32_t segment = position / 255 < 3 ? position / 255 : 3;
  const std::uint32_t t = position - segment * 255;
  auto mix = [t](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>((a * (255 - t) + b * t + 127) / 255);
  };
  const Rgb a = kAnchors[segment], b = kAnchors[segment + 1];
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

constexpr Rgb kOutline = {0, 255, 255};

struct Image {
  std::uint32_t side = 0;
  std::vector<std::uint8_t> rgb;

  void set(std::uint32_t x, std::uint32_t y, Rgb c) {
    std::uint8_t* p = &rgb[(std::size_t{y} * side + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
};

// Paints the ordered matrix: `cell` pixels per item when there are at most
// kMaxSide items, else one pixel per `group` x `group` items holding their
// mean probability. Then outlines every cluster's diagonal block.
Image paint(const Matrix& matrix, const Ordering& ordering) {
  const std::uint32_t n = matrix.nItems;
  const std::uint32_t group = (n + kMaxSide - 1) / kMaxSide;
  const std::uint32_t nGroups = (n + group - 1) / group;
  std::uint32_t cell = group > 1 ? 1 : kTargetSide / n;
  if (cell < 1) cell = 1;
  if (cell > kMaxCell) cell = kMaxCell;

  Image image;
  image.side = nGroups * cell;
  image.rgb.resize(std::size_t{image.side} * image.side * 3);

  std::vector<std::uint64_t> sums(nGroups);
  for (std::uint32_t gy = 0; gy < nGroups; ++gy) {
    std::fill(sums.begin(), sums.end(), 0);
    const std::uint32_t yEnd = std::min(n, (gy + 1) * group);
    for (std::uint32_t y = gy * group; y < yEnd; ++y) {
      const std::uint32_t itemY = ordering.items[y];
      for (std::uint32_t x = 0; x < n; ++x) sums[x / group] += matrix.at(itemY, ordering.items[x]);
    }
    for (std::uint32_t gx = 0; gx < nGroups; ++gx) {
      const std::uint64_t count =
          std::uint64_t{yEnd - gy * group} * (std::min(n, (gx + 1) * group) - gx * group);
      // The mean in hundredths, as a level 0..255, rounded half up.
      const auto level =
          static_cast<std::uint32_t>((sums[gx] * 255 * 2 + count * 100) / (count * 200));
      const Rgb c = colourOf(level);
      for (std::uint32_t py = gy * cell; py < (gy + 1) * cell; ++py)
        for (std::uint32_t px = gx * cell; px < (gx + 1) * cell; ++px) image.set(px, py, c);
    }
  }

  const std::uint32_t width = 1 + cell / 16;
  for (std::size_t c = 0; c + 1 < ordering.starts.size(); ++c) {
    const std::uint32_t lo = ordering.starts[c] / group * cell;
    const std::uint32_t hi =
        ((ordering.starts[c + 1] - 1) / group + 1) * cell;  // one past the block
    for (std::uint32_t a = lo; a < hi; ++a) {
      for (std::uint32_t w = 0; w < width && lo + w < hi; ++w) {
        image.set(a, lo + w, kOutline);
        image.set(a, hi - 1 - w, kOutline);
        image.set(lo + w, a, kOutline);
        image.set(hi - 1 - w, a, kOutline);
      }
    }
  }
  return image;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const bool toStdout = path == "-";
  std::FILE* file = toStdout ? stdout : std::fopen(path.c_str(), "wb");
  const std::string name = displayName(path, "standard output");
  if (file == nullptr)
    fail(kExitCannotWrite, name + ": cannot create the file: " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int savedErrno = errno;
  const bool closed = toStdout ? std::fflush(file) == 0 : std::fclose(file) == 0;
  if (!written || !closed) {
    const int error = !written ? savedErrno : errno;
    // No partial image stays behind; but a device such as /dev/full, or
    // anything else that is not a plain file, is never removed.
    std::error_code ignored;
    if (!toStdout && std::filesystem::is_regular_file(path, ignored)) std::remove(path.c_str());
    fail(kExitCannotWrite, name + ": cannot write the file: " + std::strerror(error));
  }
}

int run(int argc, char** argv) {
  if (argc != 4) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string matrixPath = argv[1], resultPath = argv[2], pngPath = argv[3];
  if (matrixPath == "-" && resultPath == "-") {
    std::fputs("orvane-heatmap: the matrix and the result cannot both come from standard input\n",
               stderr);
    return kExitUsage;
  }
  const Matrix matrix = readMatrix(matrixPath);
  const std::vector<std::uint32_t> labels =
      readResult(resultPath, matrix.nItems, displayName(matrixPath));
  const Image image = paint(matrix, orderByCluster(labels));
  writeFile(pngPath, encodePng(image.rgb.data(), image.side, image.side));
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "orvane-heatmap: %s\n", failure.message.c_str());
    return failure.status;
  } catch (const std::bad_alloc&) {
    std::fputs("orvane-heatmap: out of memory\n", stderr);
    return kExitNoMemory;
  }
}
