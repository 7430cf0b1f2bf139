// What the candidates reader must give for a text, by a loop of formatted
// extractions from a string stream: the labels stored, the count (the first
// surplus label included), and where and why reading stopped. The oracle of
// the reader's tests and of its fuzz target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "clustering/candidates.hpp"

namespace reference {

using orvane::CandidatesRead;
using orvane::kStopTokenBytes;
using orvane::Label;
using orvane::ReadStop;

struct StreamExtraction {
  std::vector<Label> labels;
  std::uint64_t count = 0;
  ReadStop stop = ReadStop::endOfFile;
  std::uint64_t stopLine = 1;
  std::string stopToken;  // meaningful unless stop is endOfFile
  bool stopTokenTruncated = false;
};

inline std::uint64_t lineAt(const std::string& text, std::size_t offset) {
  return 1 + static_cast<std::uint64_t>(std::count(
                 text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// Reads `text` into a table of `capacity` labels.
inline StreamExtraction extractLabels(const std::string& text, std::uint64_t capacity) {
  StreamExtraction e;
  auto takeToken = [&](std::size_t from, std::size_t to) {
    e.stopLine = lineAt(text, from);
    e.stopToken = text.substr(from, std::min(to - from, kStopTokenBytes));
    e.stopTokenTruncated = to - from > kStopTokenBytes;
  };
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
      while (end < text.size() &&
             std::string_view(" \t\n\v\f\r").find(text[end]) == std::string_view::npos)
        ++end;
      takeToken(start, end);
      return e;
    }
    const std::size_t after = in.eof() ? text.size() : static_cast<std::size_t>(in.tellg());
    ++e.count;
    if (e.labels.size() == capacity) {
      e.stop = ReadStop::surplusLabel;
      takeToken(start, after);
      return e;
    }
    e.labels.push_back(value);
  }
}

// The labels a read stored, in file order: the rows of the candidates read
// in full (a repeated candidate's shared with the one before), then those of
// a candidate read in part.
inline std::vector<Label> labelsInFileOrder(const CandidatesRead& read) {
  std::vector<Label> labels;
  if (read.nItems == 0) return labels;
  const std::uint64_t stored = std::min(read.count, std::uint64_t{read.nClusterings} * read.nItems);
  const auto rows = static_cast<std::uint32_t>(stored / read.nItems);
  for (std::uint32_t k = 0; k < rows; ++k)
    labels.insert(labels.end(), read.labelsOf(k), read.labelsOf(k) + read.nItems);
  if (stored % read.nItems != 0)
    labels.insert(labels.end(), read.labelsOf(rows), read.labelsOf(rows) + stored % read.nItems);
  return labels;
}

}  // namespace reference
