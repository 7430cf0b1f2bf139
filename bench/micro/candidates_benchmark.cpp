// The reader, in bytes of candidates text per second: from memory, and from
// a file in the page cache as a run reads it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clustering/candidates.hpp"
#include "file_source.hpp"
#include "micro_workloads.hpp"

namespace {

using namespace orvane;

// Workload shapes: 0, labels of ten digits (W1-like, 5,000 x 500); 1, labels
// of one to two digits (W2-like, 1,000 x 5,000); 2, ten-digit labels where
// seven draws in eight repeat the one before (W3-like, 100,000 x 50); 3,
// labels of three to four digits (as shape 1 otherwise).
micro::Chain shape(std::int64_t n) {
  switch (n) {
    case 0: return micro::chain(5000, 500, 8, 4, true);
    case 1: return micro::chain(1000, 5000, 20, 22, false);
    case 3: {
      micro::Chain c = micro::chain(1000, 5000, 20, 22, false);
      for (Label& label : c.labels) label = label * 97 + 100;
      return c;
    }
    default: {
      micro::Chain c = micro::chain(100000, 50, 3, 1, true);
      std::mt19937_64 rng(7);
      for (std::uint32_t k = 1; k < c.nClusterings; ++k)
        if (rng() % 8 != 0)
          std::copy_n(c.labels.begin() + (k - 1) * 50, 50, c.labels.begin() + k * 50);
      return c;
    }
  }
}

void BM_ReadCandidatesFromBytes(benchmark::State& state) {
  const micro::Chain c = shape(state.range(0));
  const std::string text = micro::text(c);
  for (auto _ : state) {
    CandidatesRead read =
        readCandidatesFromBytes(text.data(), text.size(), c.nClusterings, c.nItems);
    benchmark::DoNotOptimize(read.labels.get());
    if (!read.countMatches()) state.SkipWithError("count mismatch");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadCandidatesFromBytes)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

void BM_ReadCandidatesFile(benchmark::State& state) {
  const micro::Chain c = shape(state.range(0));
  const std::string text = micro::text(c);
  char name[] = "/tmp/orvane-micro-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the candidates file");
    return;
  }
  close(fd);
  for (auto _ : state) {
    CandidatesRead read = readCandidates(name, c.nClusterings, c.nItems);
    benchmark::DoNotOptimize(read.labels.get());
    if (!read.countMatches()) state.SkipWithError("count mismatch");
  }
  unlink(name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadCandidatesFile)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
