// Runs the tool's core in process on bytes, capturing what it writes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

#include "clustering/partitions.hpp"
#include "orvane.hpp"

namespace testing_support {

struct Captured {
  int status = 0;
  std::string out;
  std::string err;
};

// A file in memory that a run writes to as to standard output or error.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("captured", MFD_CLOEXEC)) {}
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  int fd() const { return fd_; }
  std::string contents() const {
    std::string text;
    char buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return text;
  }

 private:
  int fd_;
};

// One run of the tool on `content` as the candidates file; `blockBytes`
// chooses where the reader's block boundaries fall (0: as in a real run).
inline Captured runOnBytes(const std::string& content, std::uint32_t nClusterings,
                           std::uint32_t nItems, bool printProbabilities,
                           std::size_t blockBytes = 0, const orvane::RunOptions& options = {}) {
  MemoryFile outFile, errFile;
  orvane::OutputStream out(outFile.fd(), "standard output");
  orvane::OutputStream err(errFile.fd(), "standard error");
  orvane::PartitionsRead read = orvane::readPartitionsFromBytes(content.data(), content.size(),
                                                                nClusterings, nItems, blockBytes);
  Captured captured;
  captured.status = orvane::runOnCandidates("candidates.txt", std::move(read), printProbabilities,
                                            out, err, options);
  captured.out = outFile.contents();
  captured.err = errFile.contents();
  return captured;
}

}  // namespace testing_support
