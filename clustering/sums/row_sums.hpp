// Sums along a row of counts, keyed: of row[y] over the y whose key is a,
// and over those whose key is b. What the moved items' ways and the
// triangle's column sweep sum, in AVX2 where the processor has it and the
// counts allow it exactly.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace orvane {

// Sums along a row of counts: of row[y] over the y below n with
// keys[y] == a, and over those with keys[y] == b.
struct RowSums {
  std::uint64_t first = 0, second = 0;
};

template <class Key, class Count>
RowSums maskedRowSums(const Count* row, const Key* keys, std::uint32_t n, Key a, Key b) {
  RowSums sums;
  for (std::uint32_t y = 0; y < n; ++y) {
    const std::uint64_t c = row[y];
    sums.first += keys[y] == a ? c : 0;
    sums.second += keys[y] == b ? c : 0;
  }
  return sums;
}

// The AVX2 form: the keys, widened to the counts' width, are compared with a
// and b, and the comparisons mask the counts. 16-bit counts are added in
// pairs into 32-bit lanes by madd, exact for counts below 32768 (which madd
// reads as signed) and rows of at most kMaxAvx2RowSumsItems (a lane takes at
// most 2 x 32767 per 16 items, below 2^31 in all); 32-bit counts are added
// into 64-bit lanes.
constexpr std::uint32_t kMaxAvx2RowSumsCount = 32768;
constexpr std::uint32_t kMaxAvx2RowSumsItems = 1u << 19;

template <class Key>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i widenedKeys16(const Key* keys) {
  if constexpr (sizeof(Key) == 1) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys)));
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys));
  }
}

template <class Key>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i widenedKeys32(const Key* keys) {
  if constexpr (sizeof(Key) == 1) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(keys)));
  } else if constexpr (sizeof(Key) == 2) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys)));
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys));
  }
}

template <class Key, class Count>
[[gnu::target("avx2")]] RowSums maskedRowSumsAvx2(const Count* row, const Key* keys,
                                                  std::uint32_t n, Key a, Key b) {
  __m256i sumA = _mm256_setzero_si256(), sumB = _mm256_setzero_si256();
  std::uint32_t y = 0;
  if constexpr (sizeof(Count) == 2) {
    // A compare gives -1 in the lanes that match, so madd of the counts with
    // it adds the matching counts, negated, in pairs: the sums are kept
    // negative and turned round at the end.
    const __m256i keyA = _mm256_set1_epi16(static_cast<short>(a));
    const __m256i keyB = _mm256_set1_epi16(static_cast<short>(b));
    for (; y + 16 <= n; y += 16) {
      const __m256i k = widenedKeys16(keys + y);
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + y));
      sumA = _mm256_add_epi32(sumA, _mm256_madd_epi16(c, _mm256_cmpeq_epi16(k, keyA)));
      sumB = _mm256_add_epi32(sumB, _mm256_madd_epi16(c, _mm256_cmpeq_epi16(k, keyB)));
    }
    // Positive again, then 32-bit lanes to 64-bit ones.
    const __m256i zero = _mm256_setzero_si256();
    sumA = _mm256_sub_epi32(zero, sumA);
    sumB = _mm256_sub_epi32(zero, sumB);
    sumA = _mm256_add_epi64(_mm256_unpacklo_epi32(sumA, zero), _mm256_unpackhi_epi32(sumA, zero));
    sumB = _mm256_add_epi64(_mm256_unpacklo_epi32(sumB, zero), _mm256_unpackhi_epi32(sumB, zero));
  } else {
    const __m256i keyA = _mm256_set1_epi32(static_cast<int>(a));
    const __m256i keyB = _mm256_set1_epi32(static_cast<int>(b));
    const __m256i zero = _mm256_setzero_si256();
    for (; y + 8 <= n; y += 8) {
      const __m256i k = widenedKeys32(keys + y);
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + y));
      const __m256i ca = _mm256_and_si256(_mm256_cmpeq_epi32(k, keyA), c);
      const __m256i cb = _mm256_and_si256(_mm256_cmpeq_epi32(k, keyB), c);
      sumA = _mm256_add_epi64(sumA, _mm256_add_epi64(_mm256_unpacklo_epi32(ca, zero),
                                                     _mm256_unpackhi_epi32(ca, zero)));
      sumB = _mm256_add_epi64(sumB, _mm256_add_epi64(_mm256_unpacklo_epi32(cb, zero),
                                                     _mm256_unpackhi_epi32(cb, zero)));
    }
  }
  // The four lanes of each summed in registers: pairs side by side, then
  // the halves.
  const __m256i pairs =
      _mm256_add_epi64(_mm256_unpacklo_epi64(sumA, sumB), _mm256_unpackhi_epi64(sumA, sumB));
  const __m128i both =
      _mm_add_epi64(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
  RowSums sums;
  sums.first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(both));
  sums.second = static_cast<std::uint64_t>(_mm_extract_epi64(both, 1));
  const RowSums tail = maskedRowSums(row + y, keys + y, n - y, a, b);
  sums.first += tail.first;
  sums.second += tail.second;
  return sums;
}

// The row sums of ids of type Id (the keys) and counts of type Count: in
// AVX2 where the processor has it and the run is within its exact range.
template <class Id, class Count>
class RowSummer {
 public:
  RowSummer(bool avx2, std::uint32_t nClusterings, std::uint32_t nItems)
      : avx2_(avx2 && (sizeof(Count) == 4 || nClusterings < kMaxAvx2RowSumsCount) &&
              nItems <= kMaxAvx2RowSumsItems) {}

  // The sums over the first n entries of row, keyed by keys.
  RowSums operator()(const Count* row, const Id* keys, std::uint32_t n, Id a, Id b) const {
    if constexpr (sizeof(Id) <= sizeof(Count)) {
      if (avx2_) return maskedRowSumsAvx2(row, keys, n, a, b);
    }
    return maskedRowSums(row, keys, n, a, b);
  }

 private:
  bool avx2_;
};

}  // namespace orvane
