#include "orvane.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "clustering/label.hpp"
#include "diagnostics.hpp"
#include "file_source.hpp"

#ifndef ORVANE_HOMEPAGE
#define ORVANE_HOMEPAGE "https://example.org/orvane"
#endif

namespace orvane {

std::uint32_t readULong(std::string text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n && isCSpace(at(i))) ++i;
  if (i == n) return 0;  // nothing to extract: no value is set, and we take 0
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') {
    negative = at(i) == '-';
    ++i;
  }
  std::uint64_t magnitude = 0;
  for (; i < n && isDecimalDigit(at(i)); ++i) {
    magnitude = magnitude * 10 + static_cast<unsigned>(at(i) - '0');
    if (magnitude > kMaxLabel) return static_cast<std::uint32_t>(kMaxLabel);
  }
  // No digit at all also lands here with magnitude 0, the value a failed
  // extraction stores.
  const auto value = static_cast<std::uint32_t>(magnitude);
  return negative ? 0u - value : value;
}

void usage(const char* programName) {
  const char* lines[] = {
      "-----",
      "ORVANE PROCEDURE",
      "Written by the orvane developers.",
      "For reference, algorithmic details, source code, and licensing, see:",
      ORVANE_HOMEPAGE,
      "-----",
      nullptr,
      "-----",
  };
  for (const char* line : lines) {
    if (line == nullptr) {
      std::fputs("usage: ", stdout);
      std::fputs(programName, stdout);
      std::fputs(" [ -p ] candidates-filename number-of-candidates number-of-items\n", stdout);
    } else {
      std::fputs(line, stdout);
      std::fputc('\n', stdout);
    }
    std::fflush(stdout);
  }
  std::exit(kExitUsage);
}

namespace {

// The out-of-memory line for what the pipeline could not allocate.
int outOfMemory(OutputStream& err, std::string_view filename, const OutOfMemory& shortage,
                std::uint32_t nClusterings, std::uint32_t nItems) {
  reportShortage(err, filename, shortage, nClusterings, nItems);
  return kExitNoMemory;
}

// The write of `failed` failed: says so on `err`, where it still works.
int writeError(OutputStream& err, const OutputStream& failed) {
  if (!err.failed()) reportWriteError(err, failed);
  return kExitWriteError;
}

}  // namespace

int runOnCandidates(std::string_view filename, PartitionsRead&& read, bool printProbabilities,
                    OutputStream& out, OutputStream& err, const RunOptions& runOptions) {
  const std::uint32_t nClusterings = read.read.nClusterings;
  const std::uint32_t nItems = read.read.nItems;
  if (!read.read.succeeded()) {
    reportFailedRead(err, filename, read.read);
    return kExitBadInput;
  }
  if (nClusterings == 0) {
    reportNoCandidate(err, filename);
    return kExitBadInput;
  }
  if (nItems == 0) {  // the chosen candidate is empty, and so is the matrix
    return out.write("\n", 1) ? kExitOk : writeError(err, out);
  }

  // The printer of the matrix is allocated before anything is chosen, so
  // that nothing on stdout is ever followed by a failure for want of memory.
  std::optional<PairProbabilityPrinter> printer;
  try {
    if (printProbabilities) printer.emplace(nClusterings, nItems);
  } catch (const std::bad_alloc&) {
    reportOutOfMemory(err, filename, [&](LineWriter& line) {
      appendText(line, "the printout of the pair matrix of ");
      appendCounted(line, nItems, "item", "items");
    });
    return kExitNoMemory;
  }
  RunOptions options = runOptions;
  options.keepPairCounts = printProbabilities;
  Estimate estimate;
  try {
    estimate = leastSquares(std::move(read), options);
  } catch (const OutOfMemory& shortage) {
    return outOfMemory(err, filename, shortage, nClusterings, nItems);
  }
  try {
    if (!printClustering(estimate.labels.data(), nItems, out)) return writeError(err, out);
  } catch (const std::bad_alloc&) {
    return outOfMemory(err, filename, OutOfMemory(Allocation::resultLabels), nClusterings, nItems);
  }
  if (printer && !printer->print(*estimate.pairCounts, err)) return writeError(err, err);
  return kExitOk;
}

int runOrvane(int argc, char** argv, OutputStream& out, OutputStream& err) noexcept {
  const char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : "orvane";
  if (argc < 2) usage(programName);
  const bool printProbabilities = std::strcmp(argv[1], "-p") == 0;
  const int o = printProbabilities ? 1 : 0;
  if (argc - o != 4) usage(programName);

  const char* filename = argv[1 + o];
  try {
    const std::uint32_t nClusterings = readULong(argv[2 + o]);
    const std::uint32_t nItems = readULong(argv[3 + o]);
    PartitionsRead read;
    try {
      read = readPartitions(filename, nClusterings, nItems);
    } catch (const OutOfMemory& shortage) {
      return outOfMemory(err, filename, shortage, nClusterings, nItems);
    } catch (const std::bad_alloc&) {
      return outOfMemory(err, filename, OutOfMemory(Allocation::clusteringTable), nClusterings,
                         nItems);
    }
    return runOnCandidates(filename, std::move(read), printProbabilities, out, err);
  } catch (...) {
    // Only allocations can throw outside the stages above (the text of a
    // count argument, say).
    reportOutOfMemory(err, filename,
                      [](LineWriter& line) { appendText(line, "memory for the run"); });
    return kExitNoMemory;
  }
}

int runOrvane(int argc, char** argv) noexcept {
  OutputStream out(STDOUT_FILENO, "standard output");
  OutputStream err(STDERR_FILENO, "standard error");
  return runOrvane(argc, argv, out, err);
}

}  // namespace orvane
