// The candidates reader over arbitrary bytes and counts against a loop of
// extractions from a string stream: the same labels stored, the same count,
// and the same stop (reason, line, and the first bytes of the token).
//
// Input: byte 0 is nClusterings, byte 1 nItems (so the table stays small
// while its capacity still falls anywhere relative to the labels in the
// text), byte 2 the reader's block size (0: the file reader's), the rest is
// the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "clustering/candidates.hpp"
#include "fuzz_check.hpp"

namespace {

struct Expected {
  std::vector<Label> labels;
  std::uint64_t count = 0;
  ReadStop stop = ReadStop::endOfFile;
  std::uint64_t stopLine = 1;
  std::string stopToken;
  bool stopTokenTruncated = false;
};

std::uint64_t lineAt(const std::string& text, std::size_t offset) {
  return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

void takeToken(Expected& e, const std::string& text, std::size_t from, std::size_t to) {
  e.stopLine = lineAt(text, from);
  e.stopToken = text.substr(from, std::min(to - from, kStopTokenBytes));
  e.stopTokenTruncated = to - from > kStopTokenBytes;
}

Expected extract(const std::string& text, std::uint64_t capacity) {
  Expected e;
  std::istringstream in(text);
  for (;;) {
    in >> std::ws;
    if (in.eof()) {
      e.stop = ReadStop::endOfFile;
      e.stopLine = lineAt(text, text.size());
      return e;
    }
    const auto start = static_cast<std::size_t>(in.tellg());
    std::uint32_t value = 0;
    in >> value;
    if (in.fail()) {
      // A failed extraction stores the largest value on overflow, 0 otherwise.
      e.stop = value == 4294967295u ? ReadStop::labelTooLarge : ReadStop::notALabel;
      std::size_t end = start;
      while (end < text.size() && std::string_view(" \t\n\v\f\r").find(text[end]) == std::string_view::npos) ++end;
      takeToken(e, text, start, end);
      return e;
    }
    const std::size_t after = in.eof() ? text.size() : static_cast<std::size_t>(in.tellg());
    ++e.count;
    if (e.labels.size() == capacity) {
      e.stop = ReadStop::surplusLabel;
      takeToken(e, text, start, after);
      return e;
    }
    e.labels.push_back(value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint32_t nClusterings = data[0];
  const std::uint32_t nItems = data[1];
  const std::size_t blockBytes = data[2];
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::uint64_t capacity = std::uint64_t{nClusterings} * nItems;

  const CandidatesRead read =
      readCandidatesFromBytes(text.data(), text.size(), nClusterings, nItems, blockBytes);
  const Expected e = extract(text, capacity);
  const std::string input = "counts " + std::to_string(nClusterings) + " x " +
                            std::to_string(nItems) + ", block " + std::to_string(blockBytes) +
                            ", text " + fuzzing::shown(text);

  fuzzing::check(read.count == e.count, "count", input);
  fuzzing::check(std::equal(e.labels.begin(), e.labels.end(), read.clusterings.get()),
                 "stored labels", input);
  fuzzing::check(read.stop == e.stop, "stop reason", input);
  fuzzing::check(read.stopLine == e.stopLine, "stop line", input);
  if (e.stop != ReadStop::endOfFile) {
    fuzzing::check(read.stopToken == e.stopToken, "stop token",
                   input + ", token " + fuzzing::shown(read.stopToken) + ", stream " +
                       fuzzing::shown(e.stopToken));
    fuzzing::check(read.stopTokenTruncated == e.stopTokenTruncated, "token shortened", input);
  }
  fuzzing::check(read.countMatches() == (e.count == capacity), "countMatches", input);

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
  return 0;
}
