// Every allocation of a run, made to fail in turn: each time the run must
// end with its one out-of-memory line and status 3, nothing on stdout, and no
// abort; orvane-search's too, which may also go on without the pair counts
// it could not have. Its own executable, since it replaces the global
// operator new.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "orvane.hpp"
#include "run_capture.hpp"
#include "search.hpp"
#include "temporary_file.hpp"

namespace {

// Allocations counted since arming, and the one that is to fail (0: none);
// the same for those aligned beyond what new gives by itself (the arrays
// that start on huge pages).
bool armed = false;
std::size_t counted = 0;
std::size_t failing = 0;
std::size_t countedAligned = 0;
std::size_t failingAligned = 0;

bool refuse() {
  if (!armed) return false;
  ++counted;
  return counted == failing;
}

bool refuseAligned() {
  if (!armed) return false;
  ++countedAligned;
  return countedAligned == failingAligned;
}

void* alignedMalloc(std::size_t size, std::align_val_t alignment) {
  void* p = nullptr;
  const int error = posix_memalign(&p, static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
  return error == 0 ? p : nullptr;
}

}  // namespace

// The replacements take their memory from malloc and give it back to free;
// GCC, seeing free in an operator delete, takes it for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (refuse()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (refuse()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (refuseAligned()) throw std::bad_alloc();
  if (void* p = alignedMalloc(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  if (refuseAligned()) return nullptr;
  return alignedMalloc(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& tag) noexcept {
  return operator new(size, alignment, tag);
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

struct Outcome {
  int status;
  std::string out, err;
};

// orvane -p FILE K N (or without -p), in process, with allocation number
// `fail` refused (0: none), or with `aligned`, aligned allocation number
// `fail`; also returns how many allocations (of that kind) it made.
Outcome runFailing(const std::string& path, bool printProbabilities, std::size_t fail,
                   std::size_t& made, bool aligned = false, const std::string& nClusterings = "40",
                   const std::string& nItems = "12") {
  testing_support::MemoryFile outFile, errFile;
  orvane::OutputStream out(outFile.fd(), "standard output");
  orvane::OutputStream err(errFile.fd(), "standard error");
  std::string program = "orvane", option = "-p", file = path, k = nClusterings, n = nItems;
  std::vector<char*> argv = {program.data()};
  if (printProbabilities) argv.push_back(option.data());
  for (std::string* a : {&file, &k, &n}) argv.push_back(a->data());
  argv.push_back(nullptr);
  counted = countedAligned = 0;
  failing = aligned ? 0 : fail;
  failingAligned = aligned ? fail : 0;
  armed = true;
  const int status = orvane::runOrvane(static_cast<int>(argv.size() - 1), argv.data(), out, err);
  armed = false;
  made = aligned ? countedAligned : counted;
  return {status, outFile.contents(), errFile.contents()};
}

// A chain of 40 candidates of 12 items, with distinct partitions that tie,
// so that every stage allocates.
std::string tiedChain() {
  std::string content;
  for (int k = 0; k < 40; ++k) {
    for (int i = 0; i < 12; ++i) content += std::to_string((i + (i == k % 12 ? 1 : 0)) % 3) + " ";
    content += "\n";
  }
  return content;
}

TEST(AllocationFailure, EveryAllocationOfARunFailsWithItsLine) {
  const testing_support::TemporaryFile file("allocation", tiedChain());
  const char* path = file.path().c_str();

  const std::string prefix = "orvane: " + std::string(path) + ": out of memory: cannot allocate ";
  const std::string messages[] = {
      "the clustering table of 40 candidates x 12 items", "the pair matrix of 12 items",
      "the partitions of 40 candidates x 12 items",       "the scores of 12 distinct partitions",
      "the printout of the pair matrix of 12 items",      "the result line of 12 labels",
  };
  std::map<std::string, int> seen;
  for (bool printProbabilities : {false, true}) {
    std::size_t total = 0;
    const Outcome clean = runFailing(path, printProbabilities, 0, total);
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_GT(total, 5u);
    for (std::size_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(testing::Message()
                   << (printProbabilities ? "-p, " : "") << "allocation " << n << " of " << total);
      std::size_t made = 0;
      const Outcome run = runFailing(path, printProbabilities, n, made);
      EXPECT_EQ(run.status, 3);
      EXPECT_EQ(run.out, "");
      ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
      ASSERT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      const std::string what = run.err.substr(prefix.size(), run.err.size() - prefix.size() - 1);
      EXPECT_NE(std::find(std::begin(messages), std::end(messages), what), std::end(messages))
          << what;
      ++seen[what];
    }
  }
  for (const std::string& message : messages) EXPECT_GT(seen[message], 0) << message;
}

// The arrays of megabytes start on huge pages, from aligned allocations:
// each of those refused in turn ends the run the same way.
TEST(AllocationFailure, EveryHugePageAllocationFailsWithItsLine) {
  // 800 candidates of 3,000 items, each a move from the one before, so
  // many distinct partitions that the pairs are counted: the ids of the
  // partitions and the pair counts take a huge page or more each.
  constexpr int kCandidates = 800, kItems = 3000;
  std::string content, row;
  for (int i = 0; i < kItems; ++i) row += std::to_string(i % 3) + " ";
  for (int k = 0; k < kCandidates; ++k) {
    const int moved = k * 7 % kItems;
    row[static_cast<std::size_t>(2 * moved)] = static_cast<char>('0' + (moved + 1 + k % 2) % 3);
    content += row + "\n";
  }
  const testing_support::TemporaryFile file("allocation", content);
  const char* path = file.path().c_str();

  const std::string k = std::to_string(kCandidates), n = std::to_string(kItems);
  const std::string prefix = "orvane: " + std::string(path) + ": out of memory: cannot allocate ";
  std::map<std::string, int> seen;
  for (bool printProbabilities : {false, true}) {
    std::size_t total = 0;
    const Outcome clean = runFailing(path, printProbabilities, 0, total, true, k, n);
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_GE(total, 2u);
    for (std::size_t fail = 1; fail <= total; ++fail) {
      SCOPED_TRACE(testing::Message() << (printProbabilities ? "-p, " : "") << "aligned allocation "
                                      << fail << " of " << total);
      std::size_t made = 0;
      const Outcome run = runFailing(path, printProbabilities, fail, made, true, k, n);
      EXPECT_EQ(run.status, 3);
      EXPECT_EQ(run.out, "");
      ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
      ASSERT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      ++seen[run.err.substr(prefix.size(), run.err.size() - prefix.size() - 1)];
    }
  }
  // The partitions' ids are taken with the room the reading needs.
  EXPECT_GT(seen["the clustering table of " + k + " candidates x " + n + " items"], 0);
  EXPECT_GT(seen["the pair matrix of " + n + " items"], 0);
}

// orvane-search ARGS... in process, with allocation number `fail` refused
// (0: none); also returns how many allocations it made.
Outcome searchFailing(std::vector<std::string> args, std::size_t fail, std::size_t& made) {
  testing_support::MemoryFile outFile, errFile;
  orvane::OutputStream out(outFile.fd(), "standard output");
  orvane::OutputStream err(errFile.fd(), "standard error");
  std::string program = "orvane-search";
  std::vector<char*> argv = {program.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  counted = countedAligned = 0;
  failing = fail;
  failingAligned = 0;
  armed = true;
  const int status = orvane::runSearch(static_cast<int>(argv.size() - 1), argv.data(), out, err);
  armed = false;
  made = counted;
  return {status, outFile.contents(), errFile.contents()};
}

TEST(AllocationFailure, EveryAllocationOfASearchFailsWithItsLineOrGoesWithoutThePairCounts) {
  const std::string content = tiedChain();
  const testing_support::TemporaryFile file("allocation", content);
  const char* path = file.path().c_str();
  // An estimate for the ball: the first candidate.
  const testing_support::TemporaryFile estimateFile("allocation-estimate",
                                                    content.substr(0, content.find('\n') + 1));
  const char* estimatePath = estimateFile.path().c_str();
  const std::string estimateShortage =
      "orvane-search: " + std::string(estimatePath) +
      ": out of memory: cannot allocate the estimate of 12 labels\n";

  const std::string prefix =
      "orvane-search: " + std::string(path) + ": out of memory: cannot allocate ";
  const std::string messages[] = {
      "the clustering table of 40 candidates x 12 items",
      "the partitions of 40 candidates x 12 items",
      "the tables of the expected losses of 40 candidates x 12 items",
      "the tables of the credible ball of 40 candidates x 12 items",
      "the result line of 12 labels",
      "the memory to count the labels of the file",
  };
  std::map<std::string, int> seen;
  int withoutPairCounts = 0;
  int estimateShortages = 0;
  const std::string estimateOption = "--estimate=" + std::string(estimatePath);
  const std::vector<std::vector<std::string>> commands = {{path, "40", "12"},
                                                          {path},
                                                          {"--loss=vi", "--verbose", path},
                                                          {"-a", "0.3", path, "40", "12"},
                                                          {"--ball", path},
                                                          {"--loss=vi", "--ball=0.5", "--verbose",
                                                           path, "40", "12"},
                                                          {"--ball", estimateOption, path}};
  for (const std::vector<std::string>& args : commands) {
    std::size_t total = 0;
    const Outcome clean = searchFailing(args, 0, total);
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_GT(total, 10u);
    for (std::size_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(testing::Message()
                   << args.size() << " arguments, allocation " << n << " of " << total);
      std::size_t made = 0;
      const Outcome run = searchFailing(args, n, made);
      if (run.status == 0) {
        // The pair counts refused: the same answer from the draws.
        EXPECT_EQ(run.out, clean.out);
        ++withoutPairCounts;
        continue;
      }
      EXPECT_EQ(run.status, 3);
      EXPECT_EQ(run.out, "");
      if (run.err == estimateShortage) {
        ++estimateShortages;
        continue;
      }
      ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
      ASSERT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      const std::string what = run.err.substr(prefix.size(), run.err.size() - prefix.size() - 1);
      EXPECT_NE(std::find(std::begin(messages), std::end(messages), what), std::end(messages))
          << what;
      ++seen[what];
    }
  }
  for (const std::string& message : messages) EXPECT_GT(seen[message], 0) << message;
  EXPECT_GT(withoutPairCounts, 0);
  EXPECT_GT(estimateShortages, 0);
}

}  // namespace
