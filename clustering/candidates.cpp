#include "clustering/candidates.hpp"

#include "clustering/large_arrays.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <emmintrin.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Every block is followed by at least this many readable bytes (the
// sentinel first), so that bytes can be classified a window at a time
// (kWindowBytes from any position up to the end of the block) and digits
// converted a word at a time.
constexpr std::size_t kSlackBytes = 64;

// Feeds the scanner one block at a time into a buffer that it owns, always
// followed by the sentinel. `fill` returns the number of bytes placed (0 at
// the end) or -1 on a read error with errno set.
template <class Fill>
class BlockSource {
 public:
  BlockSource(Fill fill, std::size_t blockBytes)
      : fill_(fill), buffer_(blockBytes + kSlackBytes), blockBytes_(blockBytes) {}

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
  void release(const unsigned char*) {}  // the buffer is reused

 private:
  Fill fill_;
  std::vector<unsigned char> buffer_;
  std::size_t blockBytes_;
  bool done_ = false;
  int error_ = 0;
};

// A regular file mapped whole, read as one block. The mapping is placed at the
// start of a reservation one page longer than the file, of zero pages, so
// the byte after the last one reads as the sentinel and the word loads near
// the end stay inside readable memory. This saves the copy of every byte
// that read() makes, which on large files is a good part of the reading.
//
// Should another process truncate the file while it is mapped, the pages
// past its new end no longer exist and reading them raises SIGBUS; the
// handler maps zero pages there instead, so the reading stops at a NUL
// byte, and the stop is then reported as a read error (EIO), as a failed
// read() would be.
class MappedSource {
 public:
  // False when the file cannot be mapped so (the caller then reads it).
  bool map(int fd, std::size_t size) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || size == 0 || size > SIZE_MAX - 2 * static_cast<std::size_t>(page)) return false;
    const auto pageBytes = static_cast<std::size_t>(page);
    reserved_ = (size + pageBytes - 1) / pageBytes * pageBytes + pageBytes;
    void* region = ::mmap(nullptr, reserved_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return false;
    void* file = ::mmap(region, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
    if (file == MAP_FAILED) {
      ::munmap(region, reserved_);
      return false;
    }
    ::madvise(region, size, MADV_SEQUENTIAL);
    base_ = released_ = static_cast<unsigned char*>(region);
    size_ = size;
    return true;
  }
  ~MappedSource() {
    if (base_ != nullptr) ::munmap(base_, reserved_);
  }

  bool refill(const unsigned char*& p, const unsigned char*& end) {
    if (done_) {
      p = end = base_ + size_;
      return false;
    }
    done_ = true;
    p = base_;
    end = base_ + size_;
    return true;
  }
  int error() const { return faulted() ? EIO : 0; }

  // The bytes before `before` will not be read again: their pages leave the
  // process, a few megabytes at a time, so that a large file never adds
  // more than that to the peak memory of the run.
  void release(const unsigned char* before) {
    constexpr std::size_t kReleaseBytes = std::size_t{8} << 20;
    if (before <= released_ || static_cast<std::size_t>(before - released_) < kReleaseBytes) return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    auto* to = base_ + static_cast<std::size_t>(before - base_) / page * page;
    ::madvise(released_, static_cast<std::size_t>(to - released_), MADV_DONTNEED);
    released_ = to;
  }

  // Scans under the SIGBUS handler described above.
  template <class Scan>
  void guarded(Scan scan) {
    struct sigaction action {}, previous {};
    action.sa_sigaction = &MappedSource::onBus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    guardedBegin_ = base_;
    guardedEnd_ = base_ + reserved_;
    guardedPage_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    faults_ = 0;
    const bool installed = ::sigaction(SIGBUS, &action, &previous) == 0;
    scan();
    if (installed) ::sigaction(SIGBUS, &previous, nullptr);
    guardedBegin_ = guardedEnd_ = nullptr;
  }
  bool faulted() const { return faults_ != 0; }

 private:
  static void onBus(int, siginfo_t* info, void*) {
    auto* at = static_cast<unsigned char*>(info->si_addr);
    if (at < guardedBegin_ || at >= guardedEnd_) {
      // Not ours: die of the signal as without the handler.
      ::signal(SIGBUS, SIG_DFL);
      ::raise(SIGBUS);
      return;
    }
    auto* from = guardedBegin_ + static_cast<std::size_t>(at - guardedBegin_) / guardedPage_ * guardedPage_;
    ::mmap(from, static_cast<std::size_t>(guardedEnd_ - from), PROT_READ,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    faults_ = 1;
  }

  unsigned char* base_ = nullptr;
  unsigned char* released_ = nullptr;
  std::size_t size_ = 0;
  std::size_t reserved_ = 0;
  bool done_ = false;
  static inline unsigned char* guardedBegin_ = nullptr;
  static inline unsigned char* guardedEnd_ = nullptr;
  static inline std::size_t guardedPage_ = 4096;
  static inline volatile sig_atomic_t faults_ = 0;
};

// The value of up to eight decimal digits, given as byte values 0 to 9 with
// the first digit in the lowest byte (and zeros, which read as leading zeros,
// in place of absent first digits): pairs, then quadruples, then the eight
// are combined by multiplications whose partial products cannot overlap.
inline std::uint64_t eightDigitsValue(std::uint64_t digits) {
  digits = (digits * 2561) >> 8;                                        // 10 * 2^8 + 1
  digits = ((digits & 0x00FF00FF00FF00FFu) * 6553601) >> 16;            // 100 * 2^16 + 1
  return ((digits & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;      // 10^4 * 2^32 + 1
}

// The high bit of each byte of `values` (bytes XOR '0') that is not a
// digit: a digit gives 0 to 9, which plus 0x76 stays below 0x80; any other
// byte either has its high bit set or gives 10 or more. Bytes are masked to
// seven bits before the addition, so no carry crosses into the next byte.
inline std::uint64_t nonDigitBits(std::uint64_t values) {
  return (((values & 0x7f7f7f7f7f7f7f7fu) + 0x7676767676767676u) | values) & 0x8080808080808080u;
}

// The bytes of a window, as bit masks (bit i for byte i): the digits, the
// "C" whitespace and the line feeds; and, for each byte that is a digit, the
// value of its run's last two digits up to that byte (wrapped, hence
// meaningless, at other bytes). SSE2, which every x86-64 has.
constexpr unsigned kWindowBytes = 64;
struct WindowClasses {
  std::uint64_t digits = 0;
  std::uint64_t spaces = 0;
  std::uint64_t newlines = 0;
  alignas(16) unsigned char shortValues[kWindowBytes];
  alignas(16) unsigned char digitLanes[kWindowBytes];  // 0xff at digits, else 0
};

// The window's first byte is never the second digit of a run (see
// scanTokenWindows), so the byte before it, which need not be readable, is
// never looked at.
inline void classifyWindow(const unsigned char* window, WindowClasses& classes) {
  classes.digits = classes.spaces = classes.newlines = 0;
  for (unsigned part = 0; part < kWindowBytes; part += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + part));
    // Signed compares: bytes from 0x80 up are negative, so neither digits
    // nor whitespace.
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
    const __m128i space =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                     _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('\t' - 1)),
                                   _mm_cmplt_epi8(bytes, _mm_set1_epi8('\r' + 1))));
    const __m128i newline = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
    auto bits = [](__m128i lanes) {
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(lanes))};
    };
    classes.digits |= bits(digit) << part;
    classes.spaces |= bits(space) << part;
    classes.newlines |= bits(newline) << part;
    _mm_store_si128(reinterpret_cast<__m128i*>(classes.digitLanes + part), digit);

    // Digit values; the byte before each (a zero byte, which is no digit,
    // before the window) counts ten times when it is a digit too.
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i before =
        part == 0 ? _mm_slli_si128(bytes, 1)
                  : _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + part - 1));
    const __m128i value = _mm_sub_epi8(bytes, zero);
    __m128i tens = _mm_sub_epi8(before, zero);
    tens = _mm_and_si128(tens, _mm_cmpeq_epi8(_mm_min_epu8(tens, _mm_set1_epi8(9)), tens));
    const __m128i twice = _mm_add_epi8(tens, tens);
    const __m128i eightTimes = _mm_add_epi8(_mm_add_epi8(twice, twice), _mm_add_epi8(twice, twice));
    _mm_store_si128(reinterpret_cast<__m128i*>(classes.shortValues + part),
                    _mm_add_epi8(value, _mm_add_epi8(eightTimes, twice)));
  }
}

// For each byte of a classified window that is a digit, the value of its
// run's last four digits up to that byte: the two-digit value there plus a
// hundred times the one two bytes before, when the byte before and the one
// before that are digits of the same run (bytes before the window count as
// no digits, as in classifyWindow).
inline void fourDigitValues(const WindowClasses& classes, std::uint16_t (&values)[kWindowBytes]) {
  for (unsigned part = 0; part < kWindowBytes; part += 16) {
    auto at = [&](const unsigned char* array, unsigned back) {
      const __m128i here = _mm_load_si128(reinterpret_cast<const __m128i*>(array + part));
      if (part != 0)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(array + part - back));
      return back == 1 ? _mm_slli_si128(here, 1) : _mm_slli_si128(here, 2);
    };
    const __m128i low =
        _mm_load_si128(reinterpret_cast<const __m128i*>(classes.shortValues + part));
    const __m128i gate = _mm_and_si128(at(classes.digitLanes, 1), at(classes.digitLanes, 2));
    const __m128i high = _mm_and_si128(at(classes.shortValues, 2), gate);
    const __m128i zero = _mm_setzero_si128();
    const __m128i hundred = _mm_set1_epi16(100);
    const __m128i first = _mm_add_epi16(_mm_unpacklo_epi8(low, zero),
                                        _mm_mullo_epi16(_mm_unpacklo_epi8(high, zero), hundred));
    const __m128i second = _mm_add_epi16(_mm_unpackhi_epi8(low, zero),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(high, zero), hundred));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + part), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + part + 8), second);
  }
}

// The bits below bit n, for n from 0 to 64.
inline std::uint64_t bitsBelow(unsigned n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// The number of bits set, for the sparse masks of line feeds (a few per
// window at most), where this beats the library's portable popcount.
inline std::uint64_t sparseBitCount(std::uint64_t bits) {
  std::uint64_t n = 0;
  for (; bits != 0; bits &= bits - 1) ++n;
  return n;
}

// Where the window scan left off: `at` is just past the last digit of the
// row when `rowDone`, else the first byte that the token loop must read
// (never whitespace, possibly the end of the block).
struct WindowScan {
  const unsigned char* at;
  bool rowDone;
};

// The common tokens, many at a time: from `p` (not whitespace), labels of
// one to ten digits, unsigned, that fit and are followed by whitespace inside
// the block, until the row is complete or a byte that is not such a token
// or its whitespace; they are stored from `out` on, which advances. The
// caller guarantees room in the table for the rest of the row.
//
// Why this gives the extraction's labels: a window of 64 bytes is classified
// at once. Only the bytes before its first byte that is neither a digit nor
// whitespace (the sentinel at the block's end being one) are taken. There, a
// token is a run of digits; a run that ends before the last byte taken is
// followed by whitespace, so extraction reads exactly that run, and its value
// is the run's decimal value. The runs are taken in order; the first that
// does not end so (it touches the end of the window, the first other byte,
// or has more than ten digits or a value above 4294967295) is not taken: the
// next window starts at its first digit, or, when it cannot be taken in any
// window, the token loop reads it. A window starts at the first digit of a
// token or after whitespace, so every run in it starts inside it. When no
// run taken has more than two (or four) digits, each value is read off the
// run's last byte in a table of the window's two- (four-) digit values.
// The line count adds the line feeds of every byte passed.
inline WindowScan scanTokenWindows(const unsigned char* p, Label*& out, std::uint32_t& column,
                                   std::uint32_t nItems, std::uint64_t& line) {
  WindowClasses classes;
  for (;;) {
    classifyWindow(p, classes);
    const std::uint64_t others = ~(classes.digits | classes.spaces);
    const unsigned taken =
        others == 0 ? kWindowBytes : static_cast<unsigned>(__builtin_ctzll(others));
    const std::uint64_t digits = classes.digits & bitsBelow(taken);
    const std::uint64_t runStarts = digits & ~(digits << 1);
    // Last digits followed by a byte taken (whitespace, then).
    std::uint64_t ends = digits & ~(digits >> 1) & (bitsBelow(taken) >> 1);
    auto leave = [&](unsigned offset, bool rowDone) {
      line += sparseBitCount(classes.newlines & bitsBelow(offset));
      return WindowScan{p + offset, rowDone};
    };
    const std::uint64_t pairs = digits & (digits << 1);
    const std::uint64_t quadruples = pairs & (pairs << 2);
    if ((pairs & (digits << 2)) == 0) {
      while (ends != 0) {
        const auto last = static_cast<unsigned>(__builtin_ctzll(ends));
        ends &= ends - 1;
        *out++ = classes.shortValues[last];
        if (++column == nItems) return leave(last + 1, true);
      }
    } else if ((quadruples & (digits << 4)) == 0) {
      std::uint16_t values[kWindowBytes];
      fourDigitValues(classes, values);
      while (ends != 0) {
        const auto last = static_cast<unsigned>(__builtin_ctzll(ends));
        ends &= ends - 1;
        *out++ = values[last];
        if (++column == nItems) return leave(last + 1, true);
      }
    } else {
      std::uint64_t starts = runStarts;
      while (ends != 0) {
        const auto first = static_cast<unsigned>(__builtin_ctzll(starts));
        const auto last = static_cast<unsigned>(__builtin_ctzll(ends));
        starts &= starts - 1;
        ends &= ends - 1;
        const unsigned length = last - first + 1;
        std::uint64_t word;
        std::memcpy(&word, p + first, sizeof word);
        const std::uint64_t values = word ^ 0x3030303030303030u;
        std::uint64_t value;
        if (length <= 8) {
          value = eightDigitsValue(values << (64 - 8 * length));
        } else {
          if (length > 10) return leave(first, false);
          const unsigned char* rest = p + first + 8;
          value = eightDigitsValue(values) * 10 + static_cast<unsigned>(rest[0] - '0');
          if (length == 10) value = value * 10 + static_cast<unsigned>(rest[1] - '0');
          if (value > kMaxLabel) return leave(first, false);
        }
        *out++ = static_cast<Label>(value);
        if (++column == nItems) return leave(last + 1, true);
      }
    }
    if (taken != 0 && ((digits >> (taken - 1)) & 1) != 0) {
      // The last run was not taken. One that reaches the window's end goes
      // on in the next window; one that meets an other byte, or fills the
      // window, is the token loop's to read.
      const auto first = 63u - static_cast<unsigned>(__builtin_clzll(runStarts));
      if (taken < kWindowBytes || first == 0) return leave(first, false);
      line += sparseBitCount(classes.newlines & bitsBelow(first));
      p += first;
      continue;
    }
    if (taken < kWindowBytes) return leave(taken, false);
    line += sparseBitCount(classes.newlines);
    p += kWindowBytes;
  }
}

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
//
// A candidate whose text repeats the previous candidate's text byte for byte
// (a sampler that stays put writes it so), from the first byte of its first
// label to the last digit of its last, and is followed by a byte that is not
// a digit, yields the same labels: extraction is a function of the bytes of
// each token alone, and the same bytes split into the same tokens. It is
// then marked as repeating the previous row instead of being stored, its
// newlines are counted from the previous one, and only the comparison is
// paid. Both texts must lie in the current block, and the table must have
// room for the whole row (else the surplus value is met the slow way).
template <class Source>
void scanLabels(Source& source, CandidatesRead& read, std::uint64_t capacity) {
  Label* out = read.clusterings.get();  // where the next stored label goes
  std::uint64_t* const repeats = read.repeatsPrevious.get();
  std::uint32_t rowNumber = 0;  // of the row being read
  const unsigned char* p = nullptr;
  const unsigned char* end = nullptr;
  std::uint64_t line = 1;
  std::uint64_t count = 0;
  const std::uint32_t nItems = read.nItems;

  // The previous candidate's text, when it lies in the current block.
  std::uint64_t block = 0;  // refills so far
  std::uint32_t column = 0;  // of the next label
  const unsigned char* rowStart = nullptr;
  std::uint64_t rowBlock = 0, rowLine = 0;
  const unsigned char* previousText = nullptr;
  std::size_t previousBytes = 0;
  std::uint64_t previousBlock = 0, previousNewlines = 0;
  auto refill = [&]() {
    ++block;
    return source.refill(p, end);
  };
  // After the last label of a candidate, p just past its last digit.
  auto finishRow = [&]() {
    column = 0;
    ++rowNumber;
    if (rowBlock == block) {
      previousText = rowStart;
      previousBytes = static_cast<std::size_t>(p - rowStart);
      previousBlock = block;
      previousNewlines = line - rowLine;
    } else {
      previousText = nullptr;
    }
  };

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
      if (q != end || token.truncated || !refill()) break;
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

  if (!refill()) {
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
      if (!refill()) {
        stopOnInputEnd(ReadStop::endOfFile);
        read.count = count;
        return;
      }
    }

    if (column == 0 && nItems != 0) {
      if (count < capacity && rowNumber % 64 == 0) repeats[rowNumber / 64] = 0;
      if (previousText != nullptr && previousBlock == block && count + nItems <= capacity &&
          static_cast<std::size_t>(end - p) > previousBytes &&
          std::memcmp(p, previousText, previousBytes) == 0 && !isDecimalDigit(p[previousBytes])) {
        repeats[rowNumber / 64] |= std::uint64_t{1} << (rowNumber % 64);
        ++rowNumber;
        count += nItems;
        line += previousNewlines;
        previousText = p;
        p += previousBytes;
        continue;
      }
      rowStart = p;
      rowBlock = block;
      rowLine = line;
      source.release(previousText != nullptr && previousBlock == block ? previousText : p);
    }

    if (count < capacity) {
      // The row fits in the table: count is a whole number of rows and
      // `column` labels, and capacity a whole number of rows.
      const Label* const before = out;
      const WindowScan scan = scanTokenWindows(p, out, column, nItems, line);
      count += static_cast<std::uint64_t>(out - before);
      p = scan.at;
      if (scan.rowDone) {
        finishRow();
        continue;
      }
      if (p == end) continue;
    }

    // Whatever the window scan did not take, one token at a time.
    TokenText token;  // filled only when the token crosses a block boundary
    const unsigned char* tokenStart = p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
      negative = *p == '-';
      ++p;
      if (p == end) {
        token.append(tokenStart, p);
        if (!refill()) {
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
    // Up to eight digits a word at a time: fewer than eight that end inside
    // the block make the whole token (at most 9999999, no overflow); eight
    // make its start, and the byte loop goes on from there.
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t values = word ^ 0x3030303030303030u;
    const std::uint64_t nonDigits = nonDigitBits(values);
    const unsigned nDigits = nonDigits == 0 ? 8u : static_cast<unsigned>(__builtin_ctzll(nonDigits)) / 8;
    if (nDigits == 8) {
      magnitude = eightDigitsValue(values);
      p += 8;
    } else if (p + nDigits != end) {
      magnitude = eightDigitsValue(values << (64 - 8 * nDigits));
      p += nDigits;
    }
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
      const bool refilled = refill();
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
    *out++ = value;
    ++count;
    if (++column == nItems) finishRow();
  }
}

// Allocates the table without initialising it: the reader writes each label
// before anything reads it, and a run that fails the count check must not
// touch pages it will never use.
std::unique_ptr<Label[]> allocateTable(std::uint32_t nClusterings, std::uint32_t nItems,
                                       std::uint64_t& labels) {
  labels = std::uint64_t{nClusterings} * nItems;
  return allocateUninitialised<Label>(labels, true);
}

// A read of no labels yet, with its table and repeat bits allocated and
// untouched.
CandidatesRead startRead(std::uint32_t nClusterings, std::uint32_t nItems,
                         std::uint64_t& capacity) {
  CandidatesRead read;
  read.nClusterings = nClusterings;
  read.nItems = nItems;
  read.clusterings = allocateTable(nClusterings, nItems, capacity);
  read.repeatsPrevious =
      allocateUninitialised<std::uint64_t>((std::uint64_t{nClusterings} + 63) / 64, false);
  return read;
}

template <class Fill>
CandidatesRead readWith(Fill fill, std::uint32_t nClusterings, std::uint32_t nItems,
                        std::size_t blockBytes) {
  std::uint64_t capacity = 0;
  CandidatesRead read = startRead(nClusterings, nItems, capacity);
  BlockSource<Fill> source(fill, blockBytes);
  scanLabels(source, read, capacity);
  return read;
}

}  // namespace

const Label* CandidatesRead::row(std::uint32_t k) const {
  // Rows stored before candidate k's: the candidates before it, less those
  // that repeat; a repeating candidate shares the last row stored before it.
  std::uint64_t repeated = 0;
  for (std::uint32_t w = 0; w < k / 64; ++w)
    repeated += static_cast<std::uint64_t>(__builtin_popcountll(repeatsPrevious[w]));
  const std::uint64_t word = repeatsPrevious[k / 64] & ((std::uint64_t{2} << (k % 64)) - 1);
  repeated += static_cast<std::uint64_t>(__builtin_popcountll(word));
  return clusterings.get() + (k - repeated) * nItems;
}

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
  std::uint64_t capacity = 0;
  CandidatesRead read = startRead(nClusterings, nItems, capacity);

  int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    read.stop = ReadStop::openFailed;
    read.error = errno;
    return read;
  }
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
      static_cast<std::uint64_t>(status.st_size) <= SIZE_MAX) {
    MappedSource mapped;
    if (mapped.map(fd, static_cast<std::size_t>(status.st_size))) {
      mapped.guarded([&] { scanLabels(mapped, read, capacity); });
      if (mapped.faulted()) {
        read.stop = ReadStop::readFailed;
        read.error = EIO;
        read.stopToken.clear();
        read.stopTokenTruncated = false;
      }
      ::close(fd);
      return read;
    }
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
