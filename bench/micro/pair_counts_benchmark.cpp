// Relabelling to dense partitions, and the pair counting with each kernel,
// in pair-candidate comparisons per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>

#include "clustering/pair_counts.hpp"
#include "clustering/partitions.hpp"
#include "micro_workloads.hpp"

namespace {

// Arguments: candidates, items, clusters (and, for the counting, the
// minimum id width, and 1 for a chain in which seven draws in eight repeat
// the one before, counted over weighted runs, 0 for a column per candidate).
void BM_FindPartitions(benchmark::State& state) {
  const auto k = static_cast<std::uint32_t>(state.range(0)), n = static_cast<std::uint32_t>(state.range(1));
  const micro::Chain c = micro::chain(k, n, static_cast<std::uint32_t>(state.range(2)), 4, true);
  for (auto _ : state) {
    Partitions partitions = findPartitions(c.labels.data(), k, n);
    benchmark::DoNotOptimize(partitions.itemMajor.get());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * k * n);
}
BENCHMARK(BM_FindPartitions)->Args({5000, 500, 8})->Args({1000, 5000, 20})->Unit(benchmark::kMillisecond);

void countWith(benchmark::State& state, CountKernel kernel) {
  if (!countKernelSupported(kernel)) {
    state.SkipWithError("kernel not supported on this processor");
    return;
  }
  const auto k = static_cast<std::uint32_t>(state.range(0)), n = static_cast<std::uint32_t>(state.range(1));
  micro::Chain c = micro::chain(k, n, static_cast<std::uint32_t>(state.range(2)), 4, false);
  const bool byRuns = state.range(4) != 0;
  if (byRuns) {
    std::mt19937_64 rng(7);
    for (std::uint32_t r = 1; r < k; ++r)
      if (rng() % 8 != 0)
        std::copy_n(c.labels.begin() + std::ptrdiff_t{r - 1} * n, n, c.labels.begin() + std::ptrdiff_t{r} * n);
  }
  const Partitions partitions =
      findPartitions(c.labels.data(), k, n, static_cast<unsigned>(state.range(3)),
                     byRuns ? ColumnLayout::perRun : ColumnLayout::perCandidate);
  const std::size_t nPairs = std::size_t{n} * (n - 1) / 2;
  auto triangle = std::make_unique<std::uint16_t[]>(nPairs);
  for (auto _ : state) {
    countPairMatches(partitions, kernel, triangle.get());
    benchmark::DoNotOptimize(triangle.get());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(nPairs) * k);
}

void BM_CountPairsAvx2(benchmark::State& state) { countWith(state, CountKernel::avx2); }
void BM_CountPairsPortable(benchmark::State& state) { countWith(state, CountKernel::portable); }
BENCHMARK(BM_CountPairsAvx2)
    ->Args({5000, 500, 8, 1, 0})
    ->Args({1000, 2000, 20, 1, 0})
    ->Args({1000, 2000, 20, 2, 0})
    ->Args({1000, 2000, 20, 4, 0})
    ->Args({5000, 500, 8, 1, 1})
    ->Args({8000, 1000, 20, 1, 1})
    ->Args({8000, 1000, 20, 2, 1})
    ->Args({8000, 1000, 20, 4, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountPairsPortable)
    ->Args({5000, 500, 8, 1, 0})
    ->Args({5000, 500, 8, 1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
