// orvane_reference: the literal reference behind orvane's command line, so
// that benchmarks can time whole runs of the two the same way.
//
//   orvane_reference [ -p ] candidates-filename number-of-candidates number-of-items
//
// Prints what the reference run prints: the result line on stdout and, with
// -p, the matrix on stderr, status 0. A failed count check, or no candidate,
// gives a one-line message on stderr and status 2. A command line outside
// the grammar gives a one-line usage message on stderr and status 1 (the
// tool's banner is not part of what is timed).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "reference/literal_reference.hpp"

int main(int argc, char** argv) {
  const bool printProbabilities = argc >= 2 && std::strcmp(argv[1], "-p") == 0;
  const int o = printProbabilities ? 1 : 0;
  if (argc - o != 4) {
    std::fputs(
        "usage: orvane_reference [ -p ] candidates-filename number-of-candidates number-of-items\n",
        stderr);
    return 1;
  }
  const char* filename = argv[1 + o];
  const std::uint32_t nClusterings = reference::readULong(argv[2 + o]);
  const std::uint32_t nItems = reference::readULong(argv[3 + o]);
  // The reference's count check is exact only while the product fits in 32
  // bits.
  if (std::uint64_t{nClusterings} * nItems > UINT32_MAX) {
    std::fprintf(stderr, "orvane_reference: %s: %u x %u labels is beyond the reference's range\n",
                 filename, nClusterings, nItems);
    return 2;
  }

  std::ifstream candidates(filename);
  const reference::RunOutput result =
      reference::run(candidates, nClusterings, nItems, printProbabilities);
  std::fwrite(result.out.data(), 1, result.out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(result.err.data(), 1, result.err.size(), stderr);
  if (result.status != 0)
    std::fprintf(stderr, "orvane_reference: %s: %s\n", filename,
                 result.countMismatch ? "count == nClusterings * nItems failed"
                                      : "no candidate to choose from");
  return result.status;
}
