// The candidates reader over arbitrary bytes and counts against a loop of
// extractions from a string stream: the same labels stored, the same count,
// and the same stop (reason, line, and the first bytes of the token).
//
// Input: byte 0 is nClusterings, byte 1 nItems (so the table stays small
// while its capacity still falls anywhere relative to the labels in the
// text), byte 2 the reader's block size (0: the file reader's), the rest is
// the file. The same text is also read as a mapped file (in memory, by
// memfd), where the scan reads past the file's end into the zero page that
// follows it; when byte 2 is odd the file is the text after enough blanks
// that it ends at the end of a page.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "clustering/candidates.hpp"
#include "diagnostics.hpp"
#include "file_source.hpp"
#include "fuzz_check.hpp"
#include "reference/stream_extraction.hpp"

namespace {

using namespace orvane;

void checkRead(const CandidatesRead& read, const std::string& text, std::uint64_t capacity,
               const std::string& input) {
  const reference::StreamExtraction e = reference::extractLabels(text, capacity);
  fuzzing::check(read.count == e.count, "count", input);
  fuzzing::check(reference::labelsInFileOrder(read) == e.labels, "stored labels", input);
  fuzzing::check(read.stop == e.stop, "stop reason", input);
  fuzzing::check(read.stopLine == e.stopLine, "stop line", input);
  if (e.stop != ReadStop::endOfFile) {
    const std::string token(read.stopToken.text());
    fuzzing::check(token == e.stopToken, "stop token",
                   input + ", token " + fuzzing::shown(token) + ", stream " +
                       fuzzing::shown(e.stopToken));
    fuzzing::check(read.stopToken.truncated == e.stopTokenTruncated, "token shortened", input);
  }
  fuzzing::check(read.countMatches() == (e.count == capacity), "countMatches", input);
  fuzzing::check(read.succeeded() == read.countMatches(), "a read of bytes never fails", input);

  if (!read.countMatches()) {
    // The diagnostic is one line of printable text that names the check.
    const std::string line = countDiagnostic("candidates.txt", read);
    fuzzing::check(std::all_of(line.begin(), line.end(),
                               [](char c) { return c >= 0x20 && c < 0x7f; }),
                   "diagnostic holds a control or non-ASCII byte", fuzzing::shown(line));
    fuzzing::check(line.rfind("orvane: candidates.txt: ", 0) == 0 &&
                       line.find("count == nClusterings * nItems") != std::string::npos,
                   "diagnostic names the file and the check", fuzzing::shown(line));
  }
}

// Replaces the contents of the in-memory file with `text`; returns its name.
std::string inMemoryFile(const std::string& text) {
  static const int fd = memfd_create("candidates", MFD_CLOEXEC);
  fuzzing::check(fd >= 0, "memfd_create");
  fuzzing::check(ftruncate(fd, 0) == 0, "ftruncate");
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    fuzzing::check(n > 0, "pwrite");
    done += static_cast<std::size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint32_t nClusterings = data[0];
  const std::uint32_t nItems = data[1];
  const std::size_t blockBytes = data[2];
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::uint64_t capacity = std::uint64_t{nClusterings} * nItems;
  const std::string input = "counts " + std::to_string(nClusterings) + " x " +
                            std::to_string(nItems) + ", block " + std::to_string(blockBytes) +
                            ", text " + fuzzing::shown(text);

  checkRead(readCandidatesFromBytes(text.data(), text.size(), nClusterings, nItems, blockBytes),
            text, capacity, input);

  std::string fileText = text;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (blockBytes % 2 == 1 && fileText.size() % page != 0)
    fileText.insert(0, page - fileText.size() % page, ' ');
  checkRead(readCandidates(inMemoryFile(fileText).c_str(), nClusterings, nItems), fileText,
            capacity, "mapped, " + input);
  return 0;
}
