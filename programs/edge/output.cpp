#include "output.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

namespace orvane {

bool OutputStream::write(const char* data, std::size_t size) {
  while (size > 0 && error_ == 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Non-blocking: wait until the reader has made room.
      pollfd ready{fd_, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) error_ = errno;
    } else {
      error_ = n < 0 ? errno : EIO;
    }
  }
  return error_ == 0;
}

bool printClustering(const Label* labels, std::uint32_t nItems, OutputStream& out) {
  std::string line;
  line.reserve(std::size_t{nItems} * 11 + 1);
  char text[16];
  for (std::uint32_t i = 0; i < nItems; ++i) {
    if (i != 0) line += ' ';
    const auto result = std::to_chars(text, text + sizeof text, labels[i]);
    line.append(text, result.ptr);
  }
  line += '\n';
  return out.write(line);
}

namespace {

// Up to this many candidates the "%4.2f " texts of the nClusterings + 1
// possible probabilities are made once and copied; beyond, each entry is
// formatted where it is printed. The bytes are the same either way.
constexpr std::uint32_t kMaxTextTable = 1u << 20;

constexpr std::size_t kEntryText = 5;  // "d.dd ": a probability lies in [0, 1]
// The texts of the table lie a word apart, so that each is copied by one
// 8-byte move; the 3 bytes past an entry's text are overwritten by the
// next entry, or by the line's end.
constexpr std::size_t kTextStride = 8;

// "%4.2f " of `probability` in `text`; `length` bytes of it are valid (five
// for every value in [0, 1]).
void formatEntry(double probability, char (&text)[32], std::size_t& length) {
  const int n = std::snprintf(text, sizeof text, "%4.2f ", probability);
  length = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof text - 1);
}

}  // namespace

// The table is filled a run of counts at a time. The text of count c is a
// non-decreasing step function of c: c / nClusterings, divided in extended
// precision and rounded to a double, is non-decreasing in c (both roundings
// are monotone), and so is the decimal rounding of "%4.2f". So when counts
// a < b have the same text, every count between them has it too, and the
// last count with the text of count c can be found by doubling the step
// from c and then halving the interval: some two hundred formattings per
// change of text (at most 101 changes in [0, 1]) instead of one per count.
PairProbabilityPrinter::PairProbabilityPrinter(std::uint32_t nClusterings, std::uint32_t nItems)
    : nClusterings_(nClusterings) {
  if (nClusterings < kMaxTextTable) {
    texts_.resize((std::size_t{nClusterings} + 1) * kTextStride);
    // The text of `count`; false when it is not five bytes long, which no
    // value in [0, 1] gives: every entry is then formatted where printed.
    auto textOf = [&](std::uint32_t count, char(&text)[32]) {
      std::size_t n = 0;
      formatEntry(pairProbability(count, nClusterings), text, n);
      return n == kEntryText;
    };
    auto sameText = [&](std::uint32_t count, const char(&text)[32]) {
      char other[32];
      return textOf(count, other) && std::memcmp(other, text, kEntryText) == 0;
    };
    for (std::uint32_t first = 0; first <= nClusterings;) {
      char text[32];
      if (!textOf(first, text)) {
        texts_.clear();
        break;
      }
      // last has the text; beyond, the first count known not to (or the end).
      std::uint32_t last = first;
      std::uint64_t beyond = first + std::uint64_t{1};
      for (std::uint64_t step = 1; beyond <= nClusterings; step *= 2) {
        if (!sameText(static_cast<std::uint32_t>(beyond), text)) break;
        last = static_cast<std::uint32_t>(beyond);
        beyond = std::min<std::uint64_t>(first + 2 * step, std::uint64_t{nClusterings} + 1);
      }
      while (beyond - last > 1) {
        const auto middle = static_cast<std::uint32_t>(last + (beyond - last) / 2);
        if (sameText(middle, text)) {
          last = middle;
        } else {
          beyond = middle;
        }
      }
      for (std::uint64_t c = first; c <= last; ++c)
        std::memcpy(texts_.data() + c * kTextStride, text, kEntryText);
      first = last + 1;
      if (last == nClusterings) break;
    }
  }
  line_.resize(std::size_t{nItems} * kEntryText + kTextStride);
}

template <class Count>
bool PairProbabilityPrinter::printRows(const PairCounts<Count>& pairCounts, OutputStream& err) {
  const bool useTable = !texts_.empty();
  // line_ has room for the longest line and a word more, so nothing here
  // allocates and the last 8-byte move stays inside it.
  char* const out = line_.data();
  for (std::uint32_t i = 0; i < pairCounts.nItems; ++i) {
    const Count* row = pairCounts.row(i);
    std::size_t length = 0;
    if (useTable) {
      for (std::uint32_t j = 0; j < i; ++j) {
        std::memcpy(out + std::size_t{j} * kEntryText,
                    texts_.data() + std::size_t{row[j]} * kTextStride, kTextStride);
      }
      length = std::size_t{i} * kEntryText;
    } else {
      for (std::uint32_t j = 0; j < i; ++j) {
        char text[32];
        std::size_t n = 0;
        formatEntry(pairProbability(row[j], nClusterings_), text, n);
        if (n == kEntryText) {
          std::memcpy(out + length, text, n);
          length += n;
        } else {  // never for a value in [0, 1]; written as it is all the same
          if (!err.write(out, length) || !err.write(text, n)) return false;
          length = 0;
        }
      }
    }
    std::memcpy(out + length, "1.00\n", 5);
    if (!err.write(out, length + 5)) return false;
  }
  return true;
}

bool PairProbabilityPrinter::print(const AnyPairCounts& pairCounts, OutputStream& err) {
  return std::visit([&](const auto& counts) { return printRows(counts, err); }, pairCounts);
}

bool printPairProbabilities(const AnyPairCounts& pairProbabilities, OutputStream& err) {
  const std::uint32_t nClusterings =
      std::visit([](const auto& counts) { return counts.nClusterings; }, pairProbabilities);
  const std::uint32_t nItems =
      std::visit([](const auto& counts) { return counts.nItems; }, pairProbabilities);
  return PairProbabilityPrinter(nClusterings, nItems).print(pairProbabilities, err);
}

}  // namespace orvane
