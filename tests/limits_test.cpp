// The built binary at and beyond its limits: counts of four billion, tables
// and matrices beyond memory, endless tokens, a sparse file of many
// gigabytes, pipes and FIFOs as the file, files that cannot be opened or
// read. Each run must end with its one-line answer and without paging in
// memory the input does not need.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.hpp"

namespace {

using testing_support::Outcome;
using testing_support::runBinary;

const std::string kCondition = "; failed check: count == nClusterings * nItems\n";
const std::string kExample = "1 1 2\n1 1 2\n1 2 2\n";
const std::string kExampleMatrix = "1.00\n0.67 1.00\n0.00 0.33 1.00\n";

// Far below every table and matrix these tests ask for, far above what the
// tool needs to read any of their inputs (a sanitizer build included).
constexpr long kSmallRssKiB = 256 * 1024;

// A directory of its own for each test's files, removed afterwards.
class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-limits-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& path : created_) ::unlink(path.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string path(const std::string& name) {
    created_.push_back(dir_ + "/" + name);
    return created_.back();
  }
  std::string file(const std::string& name, const std::string& content) {
    const std::string p = path(name);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
    return p;
  }

 private:
  std::string dir_;
  std::vector<std::string> created_;
};

// Writes `unit` again and again, `nBytes` in all, then `tail`; stops early
// when the reader has gone. Returns the bytes written.
std::uint64_t feed(int fd, char unit, std::uint64_t nBytes, const std::string& tail = "") {
  const std::string chunk(1 << 20, unit);
  std::uint64_t written = 0;
  while (written < nBytes) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), nBytes - written));
    const ssize_t w = ::write(fd, chunk.data(), n);
    if (w <= 0) return written;
    written += static_cast<std::uint64_t>(w);
  }
  if (!tail.empty() && ::write(fd, tail.data(), tail.size()) > 0) written += tail.size();
  return written;
}

std::string oomTable(const std::string& filename, const std::string& table) {
  return "orvane: " + filename + ": out of memory: cannot allocate the clustering table of " +
         table + "\n";
}

// Counts whose table cannot exist: its size overflows size_t, or exceeds the
// address space. The allocation is refused before the file is opened.
TEST_F(Limits, TableBeyondMemoryIsRefusedBeforeTheFileIsOpened) {
  struct Case {
    std::string nClusterings, nItems, table;
  };
  const Case cases[] = {
      {"4294967295", "4294967295", "4294967295 candidates x 4294967295 items"},  // > SIZE_MAX bytes
      {"-1", "65536", "4294967295 candidates x 65536 items"},                    // 1 PiB
      {"65536", "4294967295", "65536 candidates x 4294967295 items"},
  };
  const std::string missing = path("missing.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const Outcome outcome = runBinary("orvane", {missing, c.nClusterings, c.nItems});
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, oomTable(missing, c.table));
    EXPECT_EQ(outcome.status, 3);
    EXPECT_LT(outcome.maxRssKiB, kSmallRssKiB);
  }
}

// A table of 16 GiB that the system may grant: the reader stores only what
// the file holds, so a short file fails the count check without paging the
// table in. Where the system refuses 16 GiB (a small machine; a sanitizer
// build with a lower allocation limit) the answer is the out-of-memory line.
// 65536 x 65536 is 2^32 labels, 0 modulo 2^32: an empty file must still fail.
TEST_F(Limits, GrantedTableIsNotTouched) {
  struct Case {
    std::string content, nClusterings, nItems, diagnostic, table;
  };
  const Case cases[] = {
      {"1 2 3\n", "4294967295", "1",
       "read 3 labels, expected 4294967295 (4294967295 candidates x 1 item): the file ended "
       "after 3 labels",
       "4294967295 candidates x 1 item"},
      {"", "65536", "65536",
       "read 0 labels, expected 4294967296 (65536 candidates x 65536 items): the file ended "
       "after 0 labels",
       "65536 candidates x 65536 items"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string f = file("short.txt", c.content);
    const Outcome outcome = runBinary("orvane", {"-p", f, c.nClusterings, c.nItems});
    EXPECT_EQ(outcome.out, "");
    if (outcome.status == 3) {
      EXPECT_EQ(outcome.err, oomTable(f, c.table));
    } else {
      EXPECT_EQ(outcome.status, 2);
      EXPECT_EQ(outcome.err, "orvane: " + f + ": " + c.diagnostic + kCondition);
    }
    if (!testing_support::programsRunUnderEmulator()) {
      EXPECT_LT(outcome.maxRssKiB, kSmallRssKiB);
    }
  }
}

// One candidate of 8,000,000 items reads into a table of 32 MB, but its
// pair matrix would take 256 TB, more than the address space: the answer is
// the out-of-memory line, and nothing on stdout.
//
// A matrix whose size overflows size_t needs nItems above 2^31, that is a
// file of over two billion labels read into a table of over 8 GB before the
// matrix is asked for; no test builds one. The size is computed in 64 bits
// and tested against SIZE_MAX before the allocation, as for the table above.
TEST_F(Limits, MatrixBeyondMemory) {
  const std::uint32_t nItems = 8000000;
  std::string content;
  content.reserve(2 * nItems);
  for (std::uint32_t i = 0; i < nItems; ++i) content += "1 ";
  const std::string f = file("wide.txt", content);
  content = std::string();
  const Outcome outcome = runBinary("orvane", {"-p", f, "1", std::to_string(nItems)});
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "orvane: " + f + ": out of memory: cannot allocate the pair matrix of 8000000 items\n");
  EXPECT_EQ(outcome.status, 3);
  EXPECT_LT(outcome.maxRssKiB, kSmallRssKiB);
}

// A single token of a billion digits, piped in through /dev/stdin. Ones
// exceed 4294967295 at the eleventh digit: reading stops at once, long before
// the writer is done. Zeros are leading zeros of the label 7 that follows
// them: the whole gigabyte is read, in constant memory.
TEST_F(Limits, BillionDigitToken) {
  const std::uint64_t billion = 1000000000;
  std::uint64_t written = 0;
  Outcome outcome = runBinary("orvane", {"/dev/stdin", "1", "1"},
                              [&](int fd) { written = feed(fd, '1', billion); });
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "orvane: /dev/stdin: read 0 labels, expected 1 (1 candidate x 1 item): line 1: the "
            "label \"" +
                std::string(40, '1') + "\"... exceeds 4294967295" + kCondition);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_LT(written, std::uint64_t{16} << 20);

  outcome = runBinary("orvane", {"/dev/stdin", "1", "1"},
                      [&](int fd) { written = feed(fd, '0', billion, "7\n"); });
  EXPECT_EQ(outcome.out, "7\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(written, billion + 2);
  EXPECT_LT(outcome.maxRssKiB, kSmallRssKiB);
}

// 16 GiB of NUL bytes, as a sparse file and through a pipe: NUL is neither
// whitespace nor a digit, so reading stops at the first byte; the pipe shows
// that no more than a block or two is read.
TEST_F(Limits, GigabytesOfNulBytes) {
  const std::uint64_t size = std::uint64_t{16} << 30;
  const std::string sparse = path("sparse.bin");
  const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  const std::string reason =
      ": read 0 labels, expected 9 (3 candidates x 3 items): line 1: \"" +
      [] {
        std::string escaped;
        for (int i = 0; i < 40; ++i) escaped += "\\x00";
        return escaped;
      }() +
      "\"... is not a label (an unsigned decimal integer); the file holds binary data, not text" +
      kCondition;

  Outcome outcome = runBinary("orvane", {sparse, "3", "3"});
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "orvane: " + sparse + reason);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_LT(outcome.maxRssKiB, kSmallRssKiB);

  std::uint64_t written = 0;
  outcome = runBinary("orvane", {"/dev/stdin", "3", "3"},
                      [&](int in) { written = feed(in, '\0', size); });
  EXPECT_EQ(outcome.err, "orvane: /dev/stdin" + reason);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_LT(written, std::uint64_t{16} << 20);
}

// Standard input by its name, and a FIFO: how a sampler's output is piped
// in. A writer that closes at once gives an empty file.
TEST_F(Limits, PipesAsTheFile) {
  Outcome outcome = runBinary("orvane", {"-p", "/dev/stdin", "3", "3"}, [](int fd) {
    ASSERT_EQ(::write(fd, kExample.data(), kExample.size()), static_cast<ssize_t>(kExample.size()));
  });
  EXPECT_EQ(outcome.out, "1 1 2\n");
  EXPECT_EQ(outcome.err, kExampleMatrix);
  EXPECT_EQ(outcome.status, 0);

  outcome = runBinary("orvane", {"/dev/stdin", "3", "3"}, [](int) {});
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "orvane: /dev/stdin: read 0 labels, expected 9 (3 candidates x 3 items): the file "
            "ended after 0 labels" +
                kCondition);
  EXPECT_EQ(outcome.status, 2);

  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    // Line by line, as a sampler writes its draws.
    for (std::size_t at = 0; at < kExample.size(); at += 6)
      if (::write(fd, kExample.data() + at, 6) != 6) break;
    ::close(fd);
  });
  outcome = runBinary("orvane", {fifo, "3", "3"});
  // Should the tool not have opened the FIFO, the writer would wait forever.
  const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (unblock >= 0) ::close(unblock);
  EXPECT_EQ(outcome.out, "1 1 2\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
}

// Names that cannot be opened or read, each with the system's reason.
TEST_F(Limits, FilesThatCannotBeOpenedOrRead) {
  const std::string plain = file("plain.txt", kExample);
  struct Case {
    std::string filename, reason;
  };
  const Case cases[] = {
      {plain + "/x", "cannot open the file: Not a directory"},
      {"/proc/self/mem", "cannot read the file: Input/output error"},  // offset 0 is never mapped
      {"/tmp/", "cannot read the file: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    const Outcome outcome = runBinary("orvane", {c.filename, "3", "3"});
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "orvane: " + c.filename +
                               ": read 0 labels, expected 9 (3 candidates x 3 items): " + c.reason +
                               kCondition);
    EXPECT_EQ(outcome.status, 2);
  }
}

// A file without read permission. Root reads it regardless, so as root the
// tool runs as the user nobody (65534); the build tree must then be
// readable and searchable by others.
TEST_F(Limits, FileWithoutReadPermission) {
  const std::string locked = file("locked.txt", kExample);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // The directory open to all, so that only the file's own mode refuses.
  ASSERT_EQ(::chmod(locked.substr(0, locked.rfind('/')).c_str(), 0755), 0);
  const bool asRoot = ::geteuid() == 0;
  const Outcome outcome = runBinary("orvane", {locked, "3", "3"}, {}, [asRoot] {
    if (asRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(126);
  });
  if (asRoot && (outcome.status == 126 || outcome.status == 127) && outcome.err.empty())
    GTEST_SKIP() << "cannot run the tool as the user nobody (status " << outcome.status << ")";
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "orvane: " + locked +
                             ": read 0 labels, expected 9 (3 candidates x 3 items): cannot open "
                             "the file: Permission denied" +
                             kCondition);
  EXPECT_EQ(outcome.status, 2);
}

// Control bytes in the file name are escaped: the diagnostic stays one line.
TEST_F(Limits, FileNameWithLineEnd) {
  const std::string f = file("two\nlines\x1b[31m", "1 2\n");
  std::string shown = f;
  shown.replace(shown.find('\n'), 1, "\\x0a");
  shown.replace(shown.find('\x1b'), 1, "\\x1b");
  const Outcome outcome = runBinary("orvane", {f, "3", "3"});
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "orvane: " + shown +
                             ": read 2 labels, expected 9 (3 candidates x 3 items): the file "
                             "ended after 2 labels" +
                             kCondition);
  EXPECT_EQ(outcome.status, 2);
}

}  // namespace

namespace {

// number-of-items 0: the result is the empty line, printed at once, whatever
// the number of candidates (nothing is allocated per candidate).
TEST_F(Limits, NoItemsOfManyCandidates) {
  const std::string empty = file("empty.txt", "");
  for (const char* nClusterings : {"500000000", "4294967295"}) {
    SCOPED_TRACE(nClusterings);
    const Outcome outcome = runBinary("orvane", {"-p", empty, nClusterings, "0"});
    EXPECT_EQ(outcome.out, "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_LT(outcome.maxRssKiB, kSmallRssKiB);  // 4 bytes a candidate would be 2 GB
  }
}

// A file of 256 MB of one candidate again and again, as a sampler that
// never moves writes it, is read mapped: the pages read are let go as
// reading goes on, so the run stays far below the file's size.
TEST_F(Limits, RepeatedCandidatesDoNotStayResident) {
  std::string row;
  for (int i = 0; i < 1000; ++i) row += std::to_string(i % 9) + (i == 999 ? "\n" : " ");
  const std::uint32_t nClusterings =
      static_cast<std::uint32_t>((std::size_t{256} << 20) / row.size());
  const std::string same = path("same.txt");
  {
    std::FILE* f = std::fopen(same.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (std::uint32_t k = 0; k < nClusterings; ++k) std::fwrite(row.data(), 1, row.size(), f);
    ASSERT_EQ(std::fclose(f), 0);
  }
  // The same run on 1,000 of the candidates: what the run needs besides the
  // file. The bound leaves room for a sanitizer build's shadow of the
  // mapping, and is still far below the file's size.
  std::string small;
  for (int k = 0; k < 1000; ++k) small += row;
  const Outcome baseline = runBinary("orvane", {file("small.txt", small), "1000", "1000"});
  ASSERT_EQ(baseline.status, 0);
  const Outcome outcome = runBinary("orvane", {same, std::to_string(nClusterings), "1000"});
  EXPECT_EQ(outcome.out, row.substr(0, row.size() - 1) + "\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_LT(outcome.maxRssKiB, baseline.maxRssKiB + (256 << 10) / 3);
}

// 256 MB of blanks before the one candidate: the scanner meets no candidate
// start to let pages go at, and the mapped file's pages still leave as the
// reading moves on.
TEST_F(Limits, BlanksDoNotStayResident) {
  const std::string blanks = path("blanks.txt");
  {
    std::FILE* f = std::fopen(blanks.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string chunk(1 << 20, ' ');
    for (int m = 0; m < 256; ++m) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fputs("1 1 2\n", f);
    ASSERT_EQ(std::fclose(f), 0);
  }
  const Outcome baseline = runBinary("orvane", {file("one.txt", "1 1 2\n"), "1", "3"});
  ASSERT_EQ(baseline.status, 0);
  const Outcome outcome = runBinary("orvane", {blanks, "1", "3"});
  EXPECT_EQ(outcome.out, "1 1 2\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_LT(outcome.maxRssKiB, baseline.maxRssKiB + (256 << 10) / 3);
}

// Under a limit on the address space (ulimit -v), a run on a file needs no
// more of it than the same run through a pipe: the file is not mapped, as
// its mapping would take as much of the limit as the file is long, beside
// what the run allocates. The file: 27 MB of a chain of 3,500 candidates of
// 2,000 items of hundreds of clusters each, whose partitions take room as
// they are read. The least limit (to 1 MiB) at which the run through a
// pipe succeeds is found first; the file must then succeed 8 MiB above it.
TEST_F(Limits, UnderAnAddressSpaceLimitAFileRunsWhereAPipeDoes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
#else
  if (testing_support::programsRunUnderEmulator())
    GTEST_SKIP() << "the limit would be the emulator's, whose own mappings it measures";
  constexpr std::uint32_t kCandidates = 3500, kItems = 2000;
  std::mt19937 rng(8);
  std::vector<std::uint64_t> state(kItems);
  for (std::uint64_t& label : state) label = rng() % 1000;
  std::string content;
  for (std::uint32_t k = 0; k < kCandidates; ++k) {
    for (int m = 0; m < 2; ++m) state[rng() % kItems] = rng() % 1000;
    for (std::uint32_t i = 0; i < kItems; ++i)
      content += std::to_string(state[i]) + (i + 1 == kItems ? "\n" : " ");
  }
  const std::string chain = file("chain.txt", content);
  const std::vector<std::string> counts = {std::to_string(kCandidates), std::to_string(kItems)};
  auto run = [&](const std::string& name, std::uint64_t limitKiB, bool throughPipe) {
    std::vector<std::string> args = {throughPipe ? "/dev/stdin" : name};
    args.insert(args.end(), counts.begin(), counts.end());
    const std::function<void(int)> feedStdin = [&](int fd) {
      for (std::size_t at = 0; at < content.size();) {
        const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    };
    return runBinary("orvane", args, throughPipe ? feedStdin : std::function<void(int)>{}, [&] {
      const rlimit limit = {limitKiB << 10, limitKiB << 10};
      setrlimit(RLIMIT_AS, &limit);
    });
  };
  const Outcome unlimited = runBinary("orvane", {chain, counts[0], counts[1]});
  ASSERT_EQ(unlimited.status, 0) << unlimited.err;
  // KiB; the address space a run takes is well within its resident peak
  // and that much more.
  std::uint64_t fails = 4 << 10, succeeds = static_cast<std::uint64_t>(unlimited.maxRssKiB) * 2;
  ASSERT_EQ(run(chain, succeeds, true).status, 0);
  while (succeeds - fails > 1024) {
    const std::uint64_t middle = (fails + succeeds) / 2;
    (run(chain, middle, true).status == 0 ? succeeds : fails) = middle;
  }
  const Outcome limited = run(chain, succeeds + (8 << 10), false);
  EXPECT_EQ(limited.status, 0) << "the pipe's run succeeds at " << succeeds << " KiB; "
                               << limited.err;
  EXPECT_EQ(limited.out, unlimited.out);
#endif
}

// Under a limit on the address space just above what the program needs to
// start at all, a run ends with its one line (status 3) or does not start
// (the loader says why, status 127), never by a signal: a KiB at a time,
// from the least limit at which the run gets as far as the missing file
// down to where the loader fails.
TEST_F(Limits, TinyAddressSpaceLimitEndsWithTheLineOrDoesNotStart) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
#else
  if (testing_support::programsRunUnderEmulator())
    GTEST_SKIP() << "the limit would be the emulator's, which needs more to start";
  const std::string missing = path("missing.txt");
  auto run = [&](std::uint64_t limitKiB) {
    return runBinary("orvane", {missing, "3", "3"}, {}, [=] {
      const rlimit limit = {limitKiB << 10, limitKiB << 10};
      setrlimit(RLIMIT_AS, &limit);
    });
  };
  const std::string prefix = "orvane: " + missing + ": ";
  auto reachedTheFile = [&](const Outcome& o) {
    return o.status == 2 && o.err.rfind(prefix + "read 0 labels", 0) == 0;
  };
  std::uint64_t fails = 256, reaches = 64 << 10;  // KiB
  ASSERT_TRUE(reachedTheFile(run(reaches)));
  while (reaches - fails > 1) {
    const std::uint64_t middle = (fails + reaches) / 2;
    (reachedTheFile(run(middle)) ? reaches : fails) = middle;
  }
  int outOfMemory = 0;
  for (std::uint64_t limit = reaches - 1;; --limit) {
    SCOPED_TRACE(testing::Message() << "ulimit -v " << limit);
    ASSERT_GT(limit + 4096, reaches) << "the program still starts 4 MiB below";
    const Outcome o = run(limit);
    ASSERT_LT(o.status, 128) << o.err;
    EXPECT_EQ(o.err.find("terminate"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    if (o.status == 127 && o.err.rfind("orvane", 0) != 0) break;  // the loader's message
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err.rfind(prefix + "out of memory: cannot allocate ", 0), 0u) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    ++outOfMemory;
  }
  EXPECT_GT(outOfMemory, 0) << "no limit at which the program starts and cannot run";
#endif
}

}  // namespace
