// Counting, for every pair of items, the candidates that put the two in one
// cluster: the columns in which their item-major rows of dense ids agree,
// each counted as the candidates it stands for. Two kernels give the same
// counts: a portable one, and one with 256-bit vector compares that is used
// only where the processor has AVX2.
#pragma once

#include <cstdint>

#include "clustering/partitions.hpp"

enum class CountKernel { portable, avx2 };

// Whether this processor can run `kernel`.
bool countKernelSupported(CountKernel kernel);

// The fastest kernel this processor runs.
CountKernel fastestCountKernel();

// Writes, for i from 1 to nItems - 1 and j below i, the count of candidates
// in which items i and j have equal ids to triangle[i (i - 1) / 2 + j]. The
// 16-bit form needs nClusterings below 65536. `kernel` must be supported.
void countPairMatches(const Partitions& partitions, CountKernel kernel, std::uint16_t* triangle);
void countPairMatches(const Partitions& partitions, CountKernel kernel, std::uint32_t* triangle);
