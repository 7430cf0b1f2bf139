#include "clustering/candidates.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

namespace {

// Bytes handed to the scanner per refill. Large enough that the system call
// per block is noise, small enough to stay in L2.
constexpr std::size_t kBlockBytes = std::size_t{1} << 18;

// A byte that is neither whitespace nor a digit nor a sign, stored just past
// the valid bytes of each block so that the scanning loops need no bounds
// test per byte: they stop on it, and only then ask whether the block ended.
constexpr unsigned char kSentinel = 0;

// Feeds the scanner one block at a time into a buffer that it owns, always
// followed by the sentinel. `fill` returns the number of bytes placed (0 at
// the end) or -1 on a read error with errno set.
template <class Fill>
class BlockSource {
 public:
  BlockSource(Fill fill, std::size_t blockBytes)
      : fill_(fill), buffer_(blockBytes + 1), blockBytes_(blockBytes) {}

  // Replaces the block; false at the end of the input or on a read error.
  bool refill(const unsigned char*& p, const unsigned char*& end) {
    if (done_) return false;
    long n = fill_(buffer_.data(), blockBytes_);
    if (n <= 0) {
      done_ = true;
      if (n < 0) error_ = errno == 0 ? EIO : errno;
      p = end = buffer_.data();
      buffer_[0] = kSentinel;
      return false;
    }
    p = buffer_.data();
    end = p + n;
    buffer_[static_cast<std::size_t>(n)] = kSentinel;
    return true;
  }
  int error() const { return error_; }

 private:
  Fill fill_;
  std::vector<unsigned char> buffer_;
  std::size_t blockBytes_;
  bool done_ = false;
  int error_ = 0;
};

// The first bytes of the token that stopped reading, gathered across block
// boundaries, for the diagnostic only.
struct TokenText {
  std::string text;
  bool truncated = false;
  void append(const unsigned char* from, const unsigned char* to) {
    for (; from != to; ++from) {
      if (text.size() == kStopTokenBytes) {
        truncated = true;
        return;
      }
      text.push_back(static_cast<char>(*from));
    }
  }
};

// The extraction loop. Formatted extraction of an unsigned 32-bit integer,
// repeated: skip "C" whitespace, take one optional sign, then digits up to the
// first non-digit. An extraction fails, and reading stops, when no digit
// follows the sign, when the magnitude exceeds 4294967295, at the end of the
// input before a digit, and on a read error (even one met just after the
// last digit, as a stream's failed read throws out of the extraction). The end
// of the input right after a digit ends the value, which is stored.
template <class Source>
void scanLabels(Source& source, CandidatesRead& read, std::uint64_t capacity) {
  Label* const table = read.clusterings.get();
  const unsigned char* p = nullptr;
  const unsigned char* end = nullptr;
  std::uint64_t line = 1;
  std::uint64_t count = 0;

  // Records why reading stopped; for a token, gathers its first bytes from
  // `tokenStart` on, reading ahead to the next whitespace.
  auto stopAt = [&](ReadStop why, TokenText token, const unsigned char* tokenStart) {
    read.stop = why;
    read.stopLine = line;
    const unsigned char* q = tokenStart;
    for (;;) {
      while (q != end && !isCSpace(*q)) {
        if (token.text.size() == kStopTokenBytes) {
          token.truncated = true;
          break;
        }
        token.text.push_back(static_cast<char>(*q++));
      }
      if (q != end || token.truncated || !source.refill(p, end)) break;
      q = p;
    }
    read.stopToken = std::move(token.text);
    read.stopTokenTruncated = token.truncated;
  };
  auto stopOnInputEnd = [&](ReadStop atEnd) {
    if (source.error() != 0) {
      read.stop = ReadStop::readFailed;
      read.error = source.error();
    } else {
      read.stop = atEnd;
      read.stopLine = line;
    }
  };

  if (!source.refill(p, end)) {
    stopOnInputEnd(ReadStop::endOfFile);
    read.count = count;
    return;
  }
  for (;;) {
    // Whitespace; the sentinel ends the loop at the end of a block.
    for (;;) {
      while (isCSpace(*p)) {
        line += (*p == '\n');
        ++p;
      }
      if (p != end) break;
      if (!source.refill(p, end)) {
        stopOnInputEnd(ReadStop::endOfFile);
        read.count = count;
        return;
      }
    }

    TokenText token;  // filled only when the token crosses a block boundary
    const unsigned char* tokenStart = p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
      negative = *p == '-';
      ++p;
      if (p == end) {
        token.append(tokenStart, p);
        if (!source.refill(p, end)) {
          stopOnInputEnd(ReadStop::notALabel);
          if (read.stop == ReadStop::notALabel) {
            read.stopToken = std::move(token.text);
          }
          read.count = count;
          return;
        }
        tokenStart = p;
      }
    }
    if (!isDecimalDigit(*p)) {
      stopAt(ReadStop::notALabel, std::move(token), tokenStart);
      read.count = count;
      return;
    }

    // Digits. Leading zeros never overflow; past ten significant digits the
    // magnitude surely exceeds 4294967295, which the 64-bit sum detects
    // before it can wrap.
    std::uint64_t magnitude = 0;
    for (;;) {
      while (isDecimalDigit(*p)) {
        magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
        if (magnitude > kMaxLabel) {
          stopAt(ReadStop::labelTooLarge, std::move(token), tokenStart);
          read.count = count;
          return;
        }
        ++p;
      }
      if (p != end) break;
      token.append(tokenStart, p);
      const bool refilled = source.refill(p, end);
      tokenStart = p;
      if (!refilled) {
        if (source.error() != 0) {
          stopOnInputEnd(ReadStop::readFailed);
          read.count = count;
          return;
        }
        break;  // the end of the file right after a digit: the value stands
      }
    }

    Label value = static_cast<Label>(magnitude);
    if (negative) value = static_cast<Label>(0u - value);
    if (count == capacity) {
      // The table is full: the surplus value is counted, not stored.
      ++count;
      read.stop = ReadStop::surplusLabel;
      read.stopLine = line;
      token.append(tokenStart, p);
      read.stopToken = std::move(token.text);
      read.stopTokenTruncated = token.truncated;
      read.count = count;
      return;
    }
    table[count++] = value;
  }
}

// Allocates the table without initialising it: the reader writes each label
// before anything reads it, and a run that fails the count check must not
// touch pages it will never use.
std::unique_ptr<Label[]> allocateTable(std::uint32_t nClusterings, std::uint32_t nItems,
                                       std::uint64_t& labels) {
  labels = std::uint64_t{nClusterings} * nItems;
  if (labels > SIZE_MAX / sizeof(Label)) throw std::bad_alloc();
  // nothrow and an explicit test, so that a refused allocation is reported
  // the same way under allocators that do not throw (sanitizers).
  Label* table = new (std::nothrow) Label[static_cast<std::size_t>(labels)];
  if (table == nullptr) throw std::bad_alloc();
  return std::unique_ptr<Label[]>(table);
}

template <class Fill>
CandidatesRead readWith(Fill fill, std::uint32_t nClusterings, std::uint32_t nItems,
                        std::size_t blockBytes) {
  CandidatesRead read;
  read.nClusterings = nClusterings;
  read.nItems = nItems;
  std::uint64_t capacity = 0;
  read.clusterings = allocateTable(nClusterings, nItems, capacity);
  BlockSource<Fill> source(fill, blockBytes);
  scanLabels(source, read, capacity);
  return read;
}

}  // namespace

CandidatesRead readCandidatesFromBytes(const char* data, std::size_t size,
                                       std::uint32_t nClusterings, std::uint32_t nItems,
                                       std::size_t blockBytes) {
  std::size_t offset = 0;
  auto fill = [&](unsigned char* to, std::size_t most) -> long {
    const std::size_t n = std::min(most, size - offset);
    std::copy(data + offset, data + offset + n, to);
    offset += n;
    return static_cast<long>(n);
  };
  return readWith(fill, nClusterings, nItems, blockBytes == 0 ? kBlockBytes : blockBytes);
}

CandidatesRead readCandidates(const std::string& filename, std::uint32_t nClusterings,
                              std::uint32_t nItems) {
  // Allocate first, as the table exists before the file is opened.
  CandidatesRead read;
  read.nClusterings = nClusterings;
  read.nItems = nItems;
  std::uint64_t capacity = 0;
  read.clusterings = allocateTable(nClusterings, nItems, capacity);

  int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    read.stop = ReadStop::openFailed;
    read.error = errno;
    return read;
  }
  auto fill = [fd](unsigned char* to, std::size_t most) -> long {
    for (;;) {
      ssize_t n = ::read(fd, to, most);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  };
  BlockSource<decltype(fill)> source(fill, kBlockBytes);
  scanLabels(source, read, capacity);
  ::close(fd);
  return read;
}
