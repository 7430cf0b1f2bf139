/*
 * Turns a command line into a chosen clustering on stdout and, with -p, a pair matrix on stderr.
 * runOrvane parses the arguments, loads the label table and gives it up to runOnCandidates, which
 * derives the partitions, the pair matrix and the best candidate from it in turn. A std::bad_alloc
 * caught at one of these stages becomes a single message naming what did not fit, and the run ends
 * with its own status.
 */
#include "orvane.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clustering/candidates.hpp"
#include "clustering/label.hpp"
#include "clustering/least_squares.hpp"
#include "clustering/pair_probabilities.hpp"
#include "clustering/partitions.hpp"
#include "clustering/printable_text.hpp"

#ifndef ORVANE_HOMEPAGE
#define ORVANE_HOMEPAGE "https://example.org/orvane"
#endif

std::uint32_t readULong(std::string text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  // Bytes are read as unsigned, since where char is signed one above 0x7f would otherwise reach
  // the classifiers as a negative number.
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
    // Stopping at the first excess keeps the 64-bit accumulator from wrapping, however many digits
    // follow. The limit is returned before the sign is applied, so a magnitude that is too large
    // gives kMaxLabel with or without a minus.
    if (magnitude > kMaxLabel) return static_cast<std::uint32_t>(kMaxLabel);
  }
  // No digit at all also lands here with magnitude 0, the value a failed
  // extraction stores.
  const auto value = static_cast<std::uint32_t>(magnitude);
  // Negation is modulo 2^32: "-1" gives 4294967295 and "-0" gives 0. Whatever follows the digits
  // is ignored, so "12x" gives 12.
  return negative ? 0u - value : value;
}

void usage(const char* programName) {
  // The null entry marks where the usage line goes, as it needs programName and is written in
  // pieces.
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

int outOfMemory(std::FILE* err, const std::string& filename, const std::string& what) {
  std::fprintf(err, "orvane: %s: out of memory: cannot allocate %s\n",
               printableName(filename).c_str(), what.c_str());
  return kExitNoMemory;
}

}  // namespace

// Takes the table by value because it releases it midway; a caller moves its read in and must not
// expect the labels afterwards.
int runOnCandidates(const std::string& filename, CandidatesRead read,
                    bool printProbabilities, std::FILE* out, std::FILE* err) {
  const std::uint32_t nClusterings = read.nClusterings;
  const std::uint32_t nItems = read.nItems;
  if (!read.countMatches()) {
    std::fprintf(err, "%s\n", countDiagnostic(filename, read).c_str());
    return kExitBadInput;
  }
  // Needs its own test because zero candidates can pass the count check: an empty file with counts
  // 0 x 5 has 0 labels and expects 0.
  if (nClusterings == 0) {
    std::fprintf(err, "orvane: %s: no candidate to choose from (number-of-candidates is 0)\n",
                 printableName(filename).c_str());
    return kExitBadInput;
  }

  // Each allocation is made before the memory it can do without is filled:
  // the pair matrix, the largest, first; the printer of the matrix before
  // the result line is out, so that nothing on stdout is ever followed by
  // a failure.
  PairProbabilities pairProbabilities;
  try {
    pairProbabilities = allocatePairProbabilities(nClusterings, nItems);
  } catch (const std::bad_alloc&) {
    return outOfMemory(err, filename, "the pair matrix of " + counted(nItems, "item", "items"));
  }
  Partitions partitions;
  try {
    partitions = findPartitions(read);
  } catch (const std::bad_alloc&) {
    return outOfMemory(err, filename,
                       "the partitions of " + counted(nClusterings, "candidate", "candidates") +
                           " x " + counted(nItems, "item", "items"));
  }
  // The partitions hold the labels of every candidate that can be printed:
  // the table goes before the pair matrix is filled, the peak of the run.
  read.clusterings.reset();
  read.repeatsPrevious.reset();
  countPairProbabilities(partitions, pairProbabilities);
  std::uint32_t bestIndex = 0;
  try {
    // The result is an index among the candidates, not among the distinct partitions, hence the
    // lookup through partitionOf below.
    bestIndex = selectLeastSquares(partitions, pairProbabilities);
  } catch (const std::bad_alloc&) {
    return outOfMemory(err, filename,
                       "the scores of " +
                           counted(partitions.nDistinct(), "distinct partition", "distinct partitions"));
  }
  // Engaged only under -p, so testing the printer at the end also tests the flag.
  std::optional<PairProbabilityPrinter> printer;
  try {
    if (printProbabilities) printer.emplace(pairProbabilities);
  } catch (const std::bad_alloc&) {
    return outOfMemory(err, filename,
                       "a line of the pair matrix of " + counted(nItems, "item", "items"));
  }
  try {
    // The winner is the first candidate of its distinct partition.
    const std::vector<Label> labels =
        partitions.firstCandidateLabels(partitions.partitionOf[bestIndex]);
    printClustering(labels.data(), nItems, out);
  } catch (const std::bad_alloc&) {
    return outOfMemory(err, filename, "the result line of " + counted(nItems, "label", "labels"));
  }
  // The matrix goes to err, apart from the clustering on out, and is written after it.
  if (printer) printer->print(err);
  return kExitOk;
}

int runOrvane(int argc, char** argv) {
  const char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : "orvane";
  // This guard must precede the look at argv[1], and it works because usage exits and does not
  // return.
  if (argc < 2) usage(programName);
  const bool printProbabilities = std::strcmp(argv[1], "-p") == 0;
  const int o = printProbabilities ? 1 : 0;
  // Four arguments remain once -p is discounted: the program, the file and the two counts. A run
  // with -p thus needs argc 5, and "orvane -p" alone fails here with 2 - 1 = 1.
  if (argc - o != 4) usage(programName);

  const std::string filename = argv[1 + o];
  const std::uint32_t nClusterings = readULong(argv[2 + o]);
  const std::uint32_t nItems = readULong(argv[3 + o]);

  CandidatesRead read;
  try {
    read = readCandidates(filename, nClusterings, nItems);
  } catch (const std::bad_alloc&) {
    return outOfMemory(stderr, filename, "the clustering table of " +
                                               counted(nClusterings, "candidate", "candidates") +
                                               " x " + counted(nItems, "item", "items"));
  }
  return runOnCandidates(filename, std::move(read), printProbabilities, stdout, stderr);
}
