// Reading the common tokens of a candidates file many bytes at a time: the
// digits and whitespace of a 64-byte window classified at once (SSE2, which
// every x86-64 has, or AVX2 where the processor has it), and the values of
// short runs of digits read off tables of the window's two- and four-digit
// values.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "clustering/label.hpp"

namespace orvane {

// The value of up to eight decimal digits, given as byte values 0 to 9 with
// the first digit in the lowest byte (and zeros, which read as leading zeros,
// in place of absent first digits): pairs, then quadruples, then the eight
// are combined by multiplications whose partial products cannot overlap.
inline std::uint64_t eightDigitsValue(std::uint64_t digits) {
  digits = (digits * 2561) >> 8;                                    // 10 * 2^8 + 1
  digits = ((digits & 0x00FF00FF00FF00FFu) * 6553601) >> 16;        // 100 * 2^16 + 1
  return ((digits & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;  // 10^4 * 2^32 + 1
}

// The high bit of each byte of `values` (bytes XOR '0') that is not a
// digit: a digit gives 0 to 9, which plus 0x76 stays below 0x80; any other
// byte either has its high bit set or gives 10 or more. Bytes are masked to
// seven bits before the addition, so no carry crosses into the next byte.
inline std::uint64_t nonDigitBits(std::uint64_t values) {
  return (((values & 0x7f7f7f7f7f7f7f7fu) + 0x7676767676767676u) | values) & 0x8080808080808080u;
}

// The bytes of a window, as bit masks (bit i for byte i): the digits, the
// "C" whitespace and the line feeds; and, once windowValues has filled them,
// for each byte that is a digit, the value of its run's last two digits up to
// that byte (wrapped, hence meaningless, at other bytes). SSE2, which every
// x86-64 has.
constexpr unsigned kWindowBytes = 64;
struct WindowClasses {
  std::uint64_t digits = 0;
  std::uint64_t spaces = 0;
  std::uint64_t newlines = 0;
  alignas(16) unsigned char shortValues[kWindowBytes];
  alignas(16) unsigned char digitLanes[kWindowBytes];  // 0xff at digits, else 0
};

// The masks of the window's bytes.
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
  }
}

// The digit lanes and two-digit values of a classified window. The window's
// first byte is never the second digit of a run (see scanTokenWindows), so
// the byte before it, which need not be readable, is never looked at.
inline void windowValues(const unsigned char* window, WindowClasses& classes) {
  for (unsigned part = 0; part < kWindowBytes; part += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + part));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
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

// Bytes 0, 2, 4, ... of a window, and bytes 1, 3, 5, ...
constexpr std::uint64_t kEvenBytes = 0x5555555555555555u;
constexpr std::uint64_t kOddBytes = ~kEvenBytes;

// Stores the values of the n single digits at bytes 0, 2, ..., 2n - 2 of
// the window (n at most 32), and nothing past them: the table may end there.
inline void storeAlternateDigits(const unsigned char* window, Label* out, unsigned n) {
  alignas(16) Label values[kWindowBytes / 2];
  const __m128i low = _mm_set1_epi16(0x00ff);
  const __m128i zero = _mm_setzero_si128();
  for (unsigned part = 0; part < kWindowBytes; part += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + part));
    const __m128i digits = _mm_sub_epi16(_mm_and_si128(bytes, low), _mm_set1_epi16('0'));
    _mm_store_si128(reinterpret_cast<__m128i*>(values + part / 2),
                    _mm_unpacklo_epi16(digits, zero));
    _mm_store_si128(reinterpret_cast<__m128i*>(values + part / 2 + 4),
                    _mm_unpackhi_epi16(digits, zero));
  }
  unsigned i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(values + i)));
  }
  for (; i < n; ++i) out[i] = values[i];
}

// For each byte of a classified window that is a digit, the value of its
// run's last four digits up to that byte: the two-digit value there plus a
// hundred times the one two bytes before, when the byte before and the one
// before that are digits of the same run (bytes before the window count as
// no digits, as in windowValues).
inline void fourDigitValues(const WindowClasses& classes, std::uint16_t (&values)[kWindowBytes]) {
  for (unsigned part = 0; part < kWindowBytes; part += 16) {
    auto at = [&](const unsigned char* array, unsigned back) {
      const __m128i here = _mm_load_si128(reinterpret_cast<const __m128i*>(array + part));
      if (part != 0) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(array + part - back));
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

// The positions of the set bits of each byte value, lowest first, then
// 0x80 (a byte shuffle's zero) for the bits not set.
struct SetBitPositions {
  alignas(64) unsigned char of[256][8];
};
inline constexpr SetBitPositions kSetBitPositions = [] {
  SetBitPositions table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned n = 0;
    for (unsigned bit = 0; bit < 8; ++bit)
      if ((mask >> bit) & 1) table.of[mask][n++] = static_cast<unsigned char>(bit);
    while (n < 8) table.of[mask][n++] = 0x80;
  }
  return table;
}();

// The window kernels of the scan, SSE2 and AVX2: each promises what the
// function of the same name above does.
struct Sse2Windows {
  static constexpr bool kStoresShortRuns = false;
  static void classify(const unsigned char* window, WindowClasses& classes) {
    classifyWindow(window, classes);
  }
  static void values(const unsigned char* window, WindowClasses& classes) {
    windowValues(window, classes);
  }
  static void storeAlternate(const unsigned char* window, Label* out, unsigned n) {
    storeAlternateDigits(window, out, n);
  }
  static unsigned storeShortRuns(const WindowClasses&, std::uint64_t, Label*) { return 0; }
};

// The AVX2 kernels, for scanTokenWindowsAvx2 only (which the caller takes
// where windowsAvx2Supported()).
struct Avx2Windows {
  static constexpr bool kStoresShortRuns = true;

  [[gnu::target("avx2")]] static void classify(const unsigned char* window,
                                               WindowClasses& classes) {
    classes.digits = classes.spaces = classes.newlines = 0;
    for (unsigned part = 0; part < kWindowBytes; part += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + part));
      const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8('0' - 1)),
                                             _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), bytes));
      const __m256i space =
          _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' ')),
                          _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8('\t' - 1)),
                                           _mm256_cmpgt_epi8(_mm256_set1_epi8('\r' + 1), bytes)));
      const __m256i newline = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'));
      classes.digits |= bits(digit) << part;
      classes.spaces |= bits(space) << part;
      classes.newlines |= bits(newline) << part;
    }
  }
  // (Lambdas would not take the function's target; these helpers do.)
  [[gnu::target("avx2")]] static std::uint64_t bits(__m256i lanes) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(lanes))};
  }

  [[gnu::target("avx2")]] static void values(const unsigned char* window, WindowClasses& classes) {
    for (unsigned part = 0; part < kWindowBytes; part += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + part));
      const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8('0' - 1)),
                                             _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), bytes));
      _mm256_store_si256(reinterpret_cast<__m256i*>(classes.digitLanes + part), digit);
      // The bytes one up, a zero byte first in the window's first half.
      const __m256i before =
          part == 0 ? _mm256_alignr_epi8(bytes, _mm256_permute2x128_si256(bytes, bytes, 0x08), 15)
                    : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + part - 1));
      const __m256i zero = _mm256_set1_epi8('0');
      const __m256i value = _mm256_sub_epi8(bytes, zero);
      __m256i tens = _mm256_sub_epi8(before, zero);
      tens = _mm256_and_si256(tens,
                              _mm256_cmpeq_epi8(_mm256_min_epu8(tens, _mm256_set1_epi8(9)), tens));
      const __m256i twice = _mm256_add_epi8(tens, tens);
      const __m256i eightTimes =
          _mm256_add_epi8(_mm256_add_epi8(twice, twice), _mm256_add_epi8(twice, twice));
      _mm256_store_si256(reinterpret_cast<__m256i*>(classes.shortValues + part),
                         _mm256_add_epi8(value, _mm256_add_epi8(eightTimes, twice)));
    }
  }

  // Eight labels at a time from the low bytes of sixteen-bit lanes; the last
  // group, when short, goes through a buffer so that nothing past n is
  // stored.
  [[gnu::target("avx2")]] static void storeAlternate(const unsigned char* window, Label* out,
                                                     unsigned n) {
    unsigned i = 0;
    for (; i + 8 <= n; i += 8)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), eightAlternate(window + 2 * i));
    if (i == n) return;
    alignas(32) Label last[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(last), eightAlternate(window + 2 * i));
    for (unsigned j = 0; i < n; ++i, ++j) out[i] = last[j];
  }
  [[gnu::target("avx2")]] static __m256i eightAlternate(const unsigned char* bytes) {
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    return _mm256_cvtepu16_epi32(
        _mm_sub_epi16(_mm_and_si128(lanes, _mm_set1_epi16(0x00ff)), _mm_set1_epi16('0')));
  }

  // Stores the two-digit values at the bytes of `ends` in order and returns
  // their number; eight labels are stored past each byte's runs, so the table
  // must have room for kWindowBytes / 2 + 8 labels from `out`. Each eighth
  // of the window is packed by a byte shuffle of its values that takes the
  // bytes of its set bits in order (kSetBitPositions), widened to labels and
  // stored after the labels of the eighths before it, over the surplus of
  // the one before.
  [[gnu::target("avx2")]] static unsigned storeShortRuns(const WindowClasses& classes,
                                                         std::uint64_t ends, Label* out) {
    for (unsigned part = 0; part < kWindowBytes; part += 8) {
      const auto mask = static_cast<unsigned>(ends >> part) & 0xffu;
      const __m128i values =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(classes.shortValues + part));
      const __m128i order =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kSetBitPositions.of[mask]));
      const auto before = static_cast<unsigned>(__builtin_popcountll(ends & bitsBelow(part)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + before),
                          _mm256_cvtepu8_epi32(_mm_shuffle_epi8(values, order)));
    }
    return static_cast<unsigned>(__builtin_popcountll(ends));
  }
};

// Where the window scan left off: `at` is just past the last digit of the
// candidate when `candidateDone`, else the first byte that the token loop
// must read (never whitespace; possibly the end of the block).
struct WindowScan {
  const unsigned char* at;
  bool candidateDone;
};

// The common tokens, many at a time: from `p` (not whitespace, before
// `end`), labels of one to ten digits, unsigned, that fit and are followed by
// whitespace before `end`, until the candidate is complete (`column` reaches
// nItems) or a byte that is not such a token or its whitespace; they are
// stored from `out` on, which advances. The caller guarantees room in the
// table for the rest of the candidate and kBlockSlack readable bytes past
// `end`.
//
// Why this gives the extraction's labels: a window of 64 bytes is classified
// at once. Only the bytes before its first byte that is neither a digit nor
// whitespace, or before `end`, are taken. There, a token is a run of digits;
// a run that ends before the last byte taken is followed by whitespace, so
// extraction reads exactly that run, and its value is the run's decimal
// value. The runs are taken in order; the first that does not end so (it
// touches the end of the window, the first other byte or `end`, or has more
// than ten digits or a value above 4294967295) is not taken: the next window
// starts at its first digit, or, when it cannot be taken in any window, the
// token loop reads it. A window starts at the first digit of a token or after
// whitespace, so every run in it starts inside it. When no run taken has
// more than two (or four) digits, each value is read off the run's last byte
// in a table of the window's two- (four-) digit values. The line count adds
// the line feeds of every byte passed.
//
// Windows of single digits between single whitespace bytes take a shorter
// path of their own (described there), and with the AVX2 kernels so do
// windows of runs of one or two digits far from the candidate's end (their
// values packed at once); kPaths general takes every window the long way, for tests that compare
// the two; `tally`, when given, counts the windows each path took.
enum class WindowPaths { all, general };
struct WindowTally {
  std::uint64_t alternateDigits = 0;
  std::uint64_t general = 0;
  std::uint64_t shortRuns = 0;  // general windows whose runs were packed at once
};

template <WindowPaths kPaths = WindowPaths::all, class Kernels = Sse2Windows>
inline WindowScan scanTokenWindows(const unsigned char* p, const unsigned char* end, Label*& outRef,
                                   std::uint32_t& columnRef, std::uint32_t nItems,
                                   std::uint64_t& lineRef, WindowTally* tally = nullptr) {
  // Locals while scanning, written back when the scan returns: a store of a
  // label could otherwise be taken to change the column it counts.
  Label* out = outRef;
  std::uint32_t column = columnRef;
  std::uint64_t line = lineRef;
  WindowClasses classes;
  for (;;) {
    Kernels::classify(p, classes);
    const auto left = static_cast<std::size_t>(end - p);
    if constexpr (kPaths == WindowPaths::all) {
      // Single digits each followed by one whitespace byte, as samplers
      // with fewer than ten clusters write them: the next n labels of the
      // candidate are the even bytes' values. The general path below takes
      // exactly these n runs (each ends before a byte taken), and stops
      // where this one does: past the candidate's last digit, or at the
      // next window when the whole window was taken (its last byte is
      // whitespace, so no run goes on into the next window).
      const std::uint32_t rest = nItems - column;
      const unsigned n = rest < kWindowBytes / 2 ? static_cast<unsigned>(rest) : kWindowBytes / 2;
      const std::uint64_t span = bitsBelow(2 * n);
      if (2 * n <= left && (classes.digits & span) == (kEvenBytes & span) &&
          (classes.spaces & span) == (kOddBytes & span)) {
        if (tally != nullptr) ++tally->alternateDigits;
        Kernels::storeAlternate(p, out, n);
        out += n;
        column += n;
        if (column == nItems) {
          outRef = out;
          columnRef = column;
          lineRef = line + sparseBitCount(classes.newlines & bitsBelow(2 * n - 1));
          return WindowScan{p + 2 * n - 1, true};
        }
        line += sparseBitCount(classes.newlines);
        p += kWindowBytes;
        continue;
      }
    }
    if (tally != nullptr) ++tally->general;
    std::uint64_t others = ~(classes.digits | classes.spaces);
    if (left < kWindowBytes) others |= ~bitsBelow(static_cast<unsigned>(left));
    const unsigned taken =
        others == 0 ? kWindowBytes : static_cast<unsigned>(__builtin_ctzll(others));
    const std::uint64_t digits = classes.digits & bitsBelow(taken);
    const std::uint64_t runStarts = digits & ~(digits << 1);
    auto leave = [&](unsigned offset, bool candidateDone) {
      outRef = out;
      columnRef = column;
      lineRef = line + sparseBitCount(classes.newlines & bitsBelow(offset));
      return WindowScan{p + offset, candidateDone};
    };
    // Stores the runs that end before the last byte taken, in order, each
    // value from valueOf(first, last, value), false when the run is not to be
    // taken. One loop for the three ways of finding the values.
    WindowScan stopped{};
    auto takeRuns = [&](auto valueOf) {
      std::uint64_t starts = runStarts;
      // Last digits followed by a byte taken (whitespace, then).
      std::uint64_t ends = digits & ~(digits >> 1) & (bitsBelow(taken) >> 1);
      while (ends != 0) {
        const auto first = static_cast<unsigned>(__builtin_ctzll(starts));
        const auto last = static_cast<unsigned>(__builtin_ctzll(ends));
        starts &= starts - 1;
        ends &= ends - 1;
        std::uint64_t value;
        if (!valueOf(first, last, value)) {
          stopped = leave(first, false);
          return true;
        }
        *out++ = static_cast<Label>(value);
        if (++column == nItems) {
          stopped = leave(last + 1, true);
          return true;
        }
      }
      return false;
    };
    const std::uint64_t pairs = digits & (digits << 1);
    const std::uint64_t quadruples = pairs & (pairs << 2);
    // The runs takeRuns would take, all of them (the candidate cannot end
    // in the window), packed at once.
    const bool packed = Kernels::kStoresShortRuns && kPaths == WindowPaths::all &&
                        (pairs & (digits << 2)) == 0 && nItems - column >= kWindowBytes / 2 + 8;
    // The SSE2 tables but for the packed runs: fourDigitValues reads them
    // back 16 bytes at a time, which measured slower after the AVX2
    // kernel's 32-byte stores.
    if (packed) {
      Kernels::values(p, classes);
    } else {
      windowValues(p, classes);
    }
    bool done;
    if (packed) {
      if (tally != nullptr) ++tally->shortRuns;
      const unsigned n =
          Kernels::storeShortRuns(classes, digits & ~(digits >> 1) & (bitsBelow(taken) >> 1), out);
      out += n;
      column += n;
      done = false;
    } else if ((pairs & (digits << 2)) == 0) {
      done = takeRuns([&](unsigned, unsigned last, std::uint64_t& value) {
        value = classes.shortValues[last];
        return true;
      });
    } else if ((quadruples & (digits << 4)) == 0) {
      std::uint16_t values[kWindowBytes];
      fourDigitValues(classes, values);
      done = takeRuns([&](unsigned, unsigned last, std::uint64_t& value) {
        value = values[last];
        return true;
      });
    } else {
      done = takeRuns([&](unsigned first, unsigned last, std::uint64_t& value) {
        const unsigned length = last - first + 1;
        std::uint64_t word;
        std::memcpy(&word, p + first, sizeof word);
        const std::uint64_t values = word ^ 0x3030303030303030u;
        if (length <= 8) {
          value = eightDigitsValue(values << (64 - 8 * length));
          return true;
        }
        if (length > 10) return false;
        const unsigned char* rest = p + first + 8;
        value = eightDigitsValue(values) * 10 + static_cast<unsigned>(rest[0] - '0');
        if (length == 10) value = value * 10 + static_cast<unsigned>(rest[1] - '0');
        return value <= kMaxLabel;
      });
    }
    if (done) return stopped;
    if (taken != 0 && ((digits >> (taken - 1)) & 1) != 0) {
      // The last run was not taken. One that reaches the window's end goes
      // on in the next window; one that meets an other byte or the end of
      // the block, or fills the window, is the token loop's to read.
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

// The scan with the AVX2 kernels, every call inlined into this function so
// that they may be. Only where windowsAvx2Supported().
template <WindowPaths kPaths = WindowPaths::all>
[[gnu::target("avx2"), gnu::flatten]] inline WindowScan scanTokenWindowsAvx2(
    const unsigned char* p, const unsigned char* end, Label*& outRef, std::uint32_t& columnRef,
    std::uint32_t nItems, std::uint64_t& lineRef, WindowTally* tally = nullptr) {
  return scanTokenWindows<kPaths, Avx2Windows>(p, end, outRef, columnRef, nItems, lineRef, tally);
}

inline bool windowsAvx2Supported() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

}  // namespace orvane
