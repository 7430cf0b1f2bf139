#include "clustering/pair_counts.hpp"

#include "clustering/pair_probabilities.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

namespace {

// Where row i of the triangle starts.
inline std::size_t rowOffset(std::uint32_t i) { return PairProbabilities::rowOffset(i); }

// The portable kernel: one pair at a time, one column at a time.
template <class Id, class Count>
void countPortable(const Partitions& partitions, Count* triangle) {
  const std::uint32_t nItems = partitions.nItems;
  const std::uint32_t nColumns = partitions.nColumns;
  const auto* weights = reinterpret_cast<const Id*>(partitions.columnWeights.get());
  for (std::uint32_t i = 1; i < nItems; ++i) {
    const auto* rowI = reinterpret_cast<const Id*>(partitions.itemMajor.get() +
                                                   std::size_t{i} * partitions.itemStride);
    Count* out = triangle + rowOffset(i);
    for (std::uint32_t j = 0; j < i; ++j) {
      const auto* rowJ = reinterpret_cast<const Id*>(partitions.itemMajor.get() +
                                                     std::size_t{j} * partitions.itemStride);
      std::uint32_t n = 0;
      if (weights != nullptr) {
        for (std::uint32_t k = 0; k < nColumns; ++k)
          n += static_cast<std::uint32_t>(rowI[k] == rowJ[k]) * weights[k];
      } else {
        for (std::uint32_t k = 0; k < nColumns; ++k) n += rowI[k] == rowJ[k];
      }
      out[j] = static_cast<Count>(n);
    }
  }
}

// The AVX2 kernel. A vector compare of two rows gives all ones in the lanes
// whose ids agree, so subtracting it from an accumulator counts matches lane
// by lane; lanes are summed once per segment, before any can overflow. The
// zero padding of the rows agrees in every pair and is subtracted at the end.
// Weighted columns: the compare masks the weights, which are added up in
// lanes that no total of at most 2^32 - 1 candidates overflows (bytes summed
// eight at a time into 64-bit lanes, 16-bit weights in pairs into 32-bit
// lanes, 32-bit weights as they are); the padding weighs nothing.
// Tiles of 4 rows by 2 columns keep 8 accumulators and 6 operands in the 16
// vector registers, so each load serves several compares.
#define ORVANE_AVX2 gnu::target("avx2"), gnu::always_inline

// The sum of the four 64-bit lanes, and of the eight 32-bit lanes, of v.
[[ORVANE_AVX2]] inline std::uint64_t total64(__m256i v) {
  const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(t)) +
         static_cast<std::uint64_t>(_mm_extract_epi64(t, 1));
}
[[ORVANE_AVX2]] inline std::uint64_t total32(__m256i v) {
  return total64(_mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)),
                                  _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1))));
}

template <class Id>
struct Lanes;

template <>
struct Lanes<std::uint8_t> {
  static constexpr std::size_t kSegmentChunks = 255;  // a byte lane holds 255
  [[ORVANE_AVX2]] static inline __m256i match(__m256i a, __m256i b) {
    return _mm256_cmpeq_epi8(a, b);
  }
  [[ORVANE_AVX2]] static inline __m256i add(__m256i acc, __m256i m) {
    return _mm256_sub_epi8(acc, m);
  }
  [[ORVANE_AVX2]] static inline std::uint64_t total(__m256i acc) {
    return total64(_mm256_sad_epu8(acc, _mm256_setzero_si256()));
  }
  [[ORVANE_AVX2]] static inline __m256i addWeighted(__m256i acc, __m256i m, __m256i w) {
    return _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_and_si256(m, w), _mm256_setzero_si256()));
  }
  [[ORVANE_AVX2]] static inline std::uint64_t totalWeighted(__m256i acc) { return total64(acc); }
};

template <>
struct Lanes<std::uint16_t> {
  static constexpr std::size_t kSegmentChunks = 32767;  // summed as signed 16-bit lanes
  [[ORVANE_AVX2]] static inline __m256i match(__m256i a, __m256i b) {
    return _mm256_cmpeq_epi16(a, b);
  }
  [[ORVANE_AVX2]] static inline __m256i add(__m256i acc, __m256i m) {
    return _mm256_sub_epi16(acc, m);
  }
  [[ORVANE_AVX2]] static inline std::uint64_t total(__m256i acc) {
    const __m256i s = _mm256_madd_epi16(acc, _mm256_set1_epi16(1));  // 8 sums below 2^16
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4e));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xb1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(t));
  }
  [[ORVANE_AVX2]] static inline __m256i addWeighted(__m256i acc, __m256i m, __m256i w) {
    return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_and_si256(m, w), _mm256_set1_epi16(1)));
  }
  [[ORVANE_AVX2]] static inline std::uint64_t totalWeighted(__m256i acc) { return total32(acc); }
};

template <>
struct Lanes<std::uint32_t> {
  static constexpr std::size_t kSegmentChunks = std::size_t{1} << 28;
  [[ORVANE_AVX2]] static inline __m256i match(__m256i a, __m256i b) {
    return _mm256_cmpeq_epi32(a, b);
  }
  [[ORVANE_AVX2]] static inline __m256i add(__m256i acc, __m256i m) {
    return _mm256_sub_epi32(acc, m);
  }
  [[ORVANE_AVX2]] static inline std::uint64_t total(__m256i acc) { return total32(acc); }
  [[ORVANE_AVX2]] static inline __m256i addWeighted(__m256i acc, __m256i m, __m256i w) {
    return _mm256_add_epi32(acc, _mm256_and_si256(m, w));
  }
  [[ORVANE_AVX2]] static inline std::uint64_t totalWeighted(__m256i acc) { return total32(acc); }
};

// Matches between rows[a] and columns[b] over nChunks vectors, added to
// matches[a][b]: weighted by `weights` when Weighted.
template <class Id, unsigned R, unsigned C, bool Weighted>
[[ORVANE_AVX2]] inline void countTile(const unsigned char* const* rows,
                                      const unsigned char* const* columns,
                                      const unsigned char* weights, std::size_t nChunks,
                                      std::uint64_t (&matches)[R][C]) {
  // Weighted lanes never overflow (see above): one segment.
  const std::size_t segmentChunks = Weighted ? nChunks : Lanes<Id>::kSegmentChunks;
  for (std::size_t segment = 0; segment < nChunks; segment += segmentChunks) {
    const std::size_t end = std::min(nChunks, segment + segmentChunks);
    __m256i acc[R][C];
    for (unsigned a = 0; a < R; ++a)
      for (unsigned b = 0; b < C; ++b) acc[a][b] = _mm256_setzero_si256();
    for (std::size_t chunk = segment; chunk < end; ++chunk) {
      __m256i weight = _mm256_setzero_si256();
      if constexpr (Weighted)
        weight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + chunk * 32));
      __m256i row[R];
      for (unsigned a = 0; a < R; ++a) {
        row[a] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[a] + chunk * 32));
      }
      for (unsigned b = 0; b < C; ++b) {
        const __m256i column =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns[b] + chunk * 32));
        for (unsigned a = 0; a < R; ++a) {
          const __m256i match = Lanes<Id>::match(row[a], column);
          if constexpr (Weighted) {
            acc[a][b] = Lanes<Id>::addWeighted(acc[a][b], match, weight);
          } else {
            acc[a][b] = Lanes<Id>::add(acc[a][b], match);
          }
        }
      }
    }
    for (unsigned a = 0; a < R; ++a) {
      for (unsigned b = 0; b < C; ++b) {
        matches[a][b] +=
            Weighted ? Lanes<Id>::totalWeighted(acc[a][b]) : Lanes<Id>::total(acc[a][b]);
      }
    }
  }
}

template <class Id, class Count, bool Weighted>
[[gnu::target("avx2")]] void countAvx2(const Partitions& partitions, Count* triangle) {
  const std::uint32_t nItems = partitions.nItems;
  const std::size_t stride = partitions.itemStride;
  const std::size_t nChunks = stride / 32;
  const std::uint64_t padding = Weighted ? 0 : stride / sizeof(Id) - partitions.nColumns;
  const unsigned char* const table = partitions.itemMajor.get();
  const unsigned char* const weights = partitions.columnWeights.get();

  std::uint32_t i0 = 0;
  for (; i0 + 4 <= nItems; i0 += 4) {
    const unsigned char* rows[4];
    for (unsigned a = 0; a < 4; ++a) rows[a] = table + std::size_t{i0 + a} * stride;
    std::uint32_t j = 0;
    for (; j + 2 <= i0; j += 2) {
      const unsigned char* columns[2] = {table + std::size_t{j} * stride,
                                         table + std::size_t{j + 1} * stride};
      std::uint64_t matches[4][2] = {};
      countTile<Id, 4, 2, Weighted>(rows, columns, weights, nChunks, matches);
      for (unsigned a = 0; a < 4; ++a)
        for (unsigned b = 0; b < 2; ++b)
          triangle[rowOffset(i0 + a) + j + b] = static_cast<Count>(matches[a][b] - padding);
    }
    for (; j < i0; ++j) {
      const unsigned char* columns[1] = {table + std::size_t{j} * stride};
      std::uint64_t matches[4][1] = {};
      countTile<Id, 4, 1, Weighted>(rows, columns, weights, nChunks, matches);
      for (unsigned a = 0; a < 4; ++a)
        triangle[rowOffset(i0 + a) + j] = static_cast<Count>(matches[a][0] - padding);
    }
    // The pairs within the block of rows.
    for (unsigned a = 1; a < 4; ++a) {
      for (unsigned b = 0; b < a; ++b) {
        std::uint64_t matches[1][1] = {};
        countTile<Id, 1, 1, Weighted>(rows + a, rows + b, weights, nChunks, matches);
        triangle[rowOffset(i0 + a) + i0 + b] = static_cast<Count>(matches[0][0] - padding);
      }
    }
  }
  for (; i0 < nItems; ++i0) {
    const unsigned char* rows[1] = {table + std::size_t{i0} * stride};
    for (std::uint32_t j = 0; j < i0; ++j) {
      const unsigned char* columns[1] = {table + std::size_t{j} * stride};
      std::uint64_t matches[1][1] = {};
      countTile<Id, 1, 1, Weighted>(rows, columns, weights, nChunks, matches);
      triangle[rowOffset(i0) + j] = static_cast<Count>(matches[0][0] - padding);
    }
  }
}

template <class Count>
void countWith(const Partitions& partitions, CountKernel kernel, Count* triangle) {
  withIdType(partitions, [&](auto id) {
    using Id = decltype(id);
    if (kernel == CountKernel::avx2) {
      if (partitions.columnWeights) return countAvx2<Id, Count, true>(partitions, triangle);
      return countAvx2<Id, Count, false>(partitions, triangle);
    }
    return countPortable<Id>(partitions, triangle);
  });
}

}  // namespace

bool countKernelSupported(CountKernel kernel) {
  return kernel == CountKernel::portable || __builtin_cpu_supports("avx2");
}

CountKernel fastestCountKernel() {
  return countKernelSupported(CountKernel::avx2) ? CountKernel::avx2 : CountKernel::portable;
}

void countPairMatches(const Partitions& partitions, CountKernel kernel, std::uint16_t* triangle) {
  countWith(partitions, kernel, triangle);
}

void countPairMatches(const Partitions& partitions, CountKernel kernel, std::uint32_t* triangle) {
  countWith(partitions, kernel, triangle);
}
